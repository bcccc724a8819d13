; SPAN.COM: how long a program holds the timer interrupt, for the DOSBox
; checks of a tune's length. "SPAN PROGRAM ARGUMENTS" runs the program and
; then prints "SPAN N RTC M": N the 8254 clocks (1,193,182 a second) from the
; program's first setting of INT 08h's vector (INT 21h AX=2508h) to its last,
; M the real-time clock's periodic interrupts (1,024 a second) between them.
;
; The time comes from 8254 counter 2, which the program does not touch: it
; runs in mode 2 with count 0 (the speaker's output gated off) and is read on
; every RTC interrupt (IRQ 8, the slave 8259's input 0, 1,024 a second), far
; more often than its 55 ms period, so that no turn of it is missed; the
; clocks read are added up. At each AX=2508h the sum so far is taken.
bits 16
cpu 386
org 0x100

start:
    mov sp, stack_top
    mov ah, 0x4A                    ; keep only this program's memory
    mov bx, (program_end - start + 0x100 + 15) / 16
    int 0x21

    ; The command tail: the program's name, then its own arguments.
    mov si, 0x81
    mov cl, [0x80]
    xor ch, ch
    add cx, si                      ; CX: the tail's end
.skip_blanks:
    cmp si, cx
    jae usage
    cmp byte [si], ' '
    jne .name
    inc si
    jmp .skip_blanks
.name:
    mov di, path
.copy_name:
    cmp si, cx
    jae .named
    mov al, [si]
    cmp al, ' '
    je .named
    mov [di], al
    inc si
    inc di
    jmp .copy_name
.named:
    mov byte [di], 0
    mov di, tail + 1                ; the rest, its leading blank kept, ends in CR
    xor bx, bx
.copy_tail:
    cmp si, cx
    jae .tailed
    mov al, [si]
    mov [di], al
    inc si
    inc di
    inc bx
    jmp .copy_tail
.tailed:
    mov byte [di], 13
    mov [tail], bl
    mov [block_tail + 2], cs
    mov [block_fcb1 + 2], cs
    mov [block_fcb2 + 2], cs

    cli
    ; Counter 2 free-running, its output kept from the speaker.
    in al, 0x61
    mov [saved_port_b], al
    and al, 0xFC
    or al, 0x01
    out 0x61, al
    mov al, 0xB4                    ; counter 2, low then high byte, mode 2, binary
    out 0x43, al
    xor al, al
    out 0x42, al
    out 0x42, al
    call read_counter
    mov [last_count], ax

    ; INT 21h and INT 70h.
    mov ax, 0x3521
    int 0x21
    mov [old_21], bx
    mov [old_21 + 2], es
    mov ax, 0x3570
    int 0x21
    mov [old_70], bx
    mov [old_70 + 2], es
    mov ax, 0x2570
    mov dx, rtc_interrupt
    int 0x21
    mov ax, 0x2521
    mov dx, dos_call
    int 0x21

    ; The RTC's periodic interrupt at 1,024 Hz (register A rate 6, register B bit 6).
    mov al, 0x0A
    out 0x70, al
    in al, 0x71
    mov [saved_rtc_a], al
    and al, 0xF0
    or al, 0x06
    mov ah, al
    mov al, 0x0A
    out 0x70, al
    mov al, ah
    out 0x71, al
    mov al, 0x0B
    out 0x70, al
    in al, 0x71
    mov [saved_rtc_b], al
    or al, 0x40
    mov ah, al
    mov al, 0x0B
    out 0x70, al
    mov al, ah
    out 0x71, al
    mov al, 0x0C                    ; register C read: nothing left pending
    out 0x70, al
    in al, 0x71
    in al, 0xA1
    mov [saved_slave_mask], al
    and al, 0xFE
    out 0xA1, al
    in al, 0x21
    mov [saved_master_mask], al
    and al, 0xFB
    out 0x21, al
    sti

    mov ax, 0x4B00
    mov dx, path
    mov bx, exec_block
    push cs
    pop es
    int 0x21
    mov ax, cs                      ; EXEC keeps no registers but CS:IP
    mov ss, ax
    mov sp, stack_top
    mov ds, ax
    mov es, ax
    setc [exec_failed]

    cli
    mov al, 0x0B
    out 0x70, al
    mov al, [saved_rtc_b]
    out 0x71, al
    mov al, 0x0A
    out 0x70, al
    mov al, [saved_rtc_a]
    out 0x71, al
    mov al, [saved_slave_mask]
    out 0xA1, al
    mov al, [saved_master_mask]
    out 0x21, al
    mov al, [saved_port_b]
    out 0x61, al
    push ds
    lds dx, [cs:old_70]
    mov ax, 0x2570
    int 0x21
    pop ds
    push ds
    lds dx, [cs:old_21]
    mov ax, 0x2521
    int 0x21
    pop ds
    sti

    cmp byte [exec_failed], 0
    jne usage
    mov dx, text_span
    mov ah, 0x09
    int 0x21
    mov eax, [final_clocks]
    sub eax, [first_clocks]
    call put_decimal
    mov dx, text_rtc
    mov ah, 0x09
    int 0x21
    mov eax, [final_rtc]
    sub eax, [first_rtc]
    call put_decimal
    mov dx, text_end
    mov ah, 0x09
    int 0x21
    mov ax, 0x4C00
    int 0x21

usage:
    mov dx, text_usage
    mov ah, 0x09
    int 0x21
    mov ax, 0x4C01
    int 0x21

; AX: counter 2's count.
read_counter:
    mov al, 0x80                    ; counter 2 latched
    out 0x43, al
    in al, 0x42
    mov ah, al
    in al, 0x42
    xchg al, ah
    ret

; The clocks since the last reading added to the sum; interrupts disabled.
; Every register is kept whole: the program that runs uses 32-bit ones.
take_time:
    push eax
    push edx
    call read_counter
    mov dx, [cs:last_count]
    mov [cs:last_count], ax
    sub dx, ax                      ; the counter counts down, 65536 to 1
    movzx edx, dx
    add [cs:clocks], edx
    pop edx
    pop eax
    ret

rtc_interrupt:
    push eax
    call take_time
    inc dword [cs:rtc_ticks]
    mov al, 0x0C
    out 0x70, al
    in al, 0x71
    mov al, 0x20
    out 0xA0, al
    out 0x20, al
    pop eax
    iret

dos_call:
    cmp ax, 0x2508
    jne .on
    pushf
    cli
    call take_time
    push eax
    mov eax, [cs:clocks]
    mov [cs:final_clocks], eax
    cmp byte [cs:seen], 0
    jne .seen_before
    mov [cs:first_clocks], eax
    mov eax, [cs:rtc_ticks]
    mov [cs:first_rtc], eax
    mov byte [cs:seen], 1
.seen_before:
    mov eax, [cs:rtc_ticks]
    mov [cs:final_rtc], eax
    pop eax
    popf
.on:
    jmp far [cs:old_21]

put_char:                           ; DL
    push ax
    mov ah, 0x02
    int 0x21
    pop ax
    ret

put_decimal:                        ; EAX
    push ebx
    push cx
    push edx
    mov ebx, 10
    xor cx, cx
.divide:
    xor edx, edx
    div ebx
    push dx
    inc cx
    test eax, eax
    jnz .divide
.print:
    pop dx
    add dl, '0'
    call put_char
    loop .print
    pop edx
    pop cx
    pop ebx
    ret

old_21:            dd 0
old_70:            dd 0
clocks:            dd 0
rtc_ticks:         dd 0
first_clocks:      dd 0
final_clocks:      dd 0
first_rtc:         dd 0
final_rtc:         dd 0
last_count:        dw 0
seen:              db 0
exec_failed:       db 0
saved_port_b:      db 0
saved_rtc_a:       db 0
saved_rtc_b:       db 0
saved_slave_mask:  db 0
saved_master_mask: db 0
exec_block:        dw 0             ; the parent's environment
block_tail:        dw tail, 0
block_fcb1:        dw fcb, 0
block_fcb2:        dw fcb, 0
fcb:               times 16 db 0
text_span:         db 'SPAN $'
text_rtc:          db ' RTC $'
text_end:          db 13, 10, '$'
text_usage:        db 'SPAN PROGRAM ARGUMENTS', 13, 10, '$'
path:              times 80 db 0
tail:              times 130 db 0
                   times 512 db 0
stack_top:
program_end:
