; WATCH.COM: runs ZANDOR.EXE with WATCH's own command tail and notes, in
; BIOS timer ticks (0040:006C, 18.2 a second), when it starts, each time it
; sets the vector of INT 08h or INT 09h (the player takes INT 09h at its
; start; the converter program takes it and gives it back around a
; conversion; the player takes INT 08h when the first frame is due and gives
; it back at the end), and when it ends; and how many times it called each
; function of INT 21h. Its report, lines that begin with "WATCH ":
;   WATCH START ticks
;   WATCH VECTOR ax ticks        (ax 2508 or 2509, in hex; the first 32)
;   WATCH END ticks EXIT code    (only in the report at the end)
;   WATCH INT21 ah count         (ah in hex, for each function called)
; goes into WATCH.TXT when INT 08h is first taken (the wait before the first
; note is over: a script may stop the machine there) and to standard output,
; which ZANDOR.EXE shares, after ZANDOR.EXE has ended.
;
; Built with -DPROFILE it also samples where the processor is until the
; first frame is due: counter 0 of the 8254 runs at 1 kHz meanwhile (every
; 55th interrupt goes on to the BIOS, so the time of day goes on), each
; interrupt notes the CS:IP it came from, and SAMPLES.BIN gets them all
; (IP, CS, a word each) when INT 08h is first taken; counter 0, the vector
; and the BIOS's handler are then as they were, and ZANDOR.EXE, which asks
; for the vector of INT 08h, is told the BIOS's.
bits 16
cpu 386
org 0x100

KEEP equ 0x2000                 ; bytes kept of the COM's 64 KB: code, counts, report, stack
MOST_EVENTS equ 32
MOST_SAMPLES equ 16383          ; 4 bytes each, in a DOS block of 64 KB
SAMPLE_COUNT equ 1193           ; 8254 clocks between two samples: 1 kHz

    mov sp, KEEP
    mov bx, KEEP / 16           ; give DOS back the rest, for ZANDOR.EXE
    mov ah, 0x4A
    int 0x21

%ifdef PROFILE
    mov bx, 0x1000
    mov ah, 0x48
    int 0x21
    jc .no_profile
    mov [samples_segment], ax
    mov ax, 0x3508
    int 0x21
    mov [old08], bx
    mov [old08 + 2], es
    cli
    mov dx, sampler
    mov ax, 0x2508
    int 0x21
    mov al, 0x34                ; counter 0, mode 2, low byte then high byte
    out 0x43, al
    mov al, SAMPLE_COUNT & 0xFF
    out 0x40, al
    mov al, SAMPLE_COUNT >> 8
    out 0x40, al
    mov byte [sampling], 1
    sti
.no_profile:
%endif
    mov ax, 0x3521              ; the DOS entry as it is
    int 0x21
    mov [old21], bx
    mov [old21 + 2], es
    mov dx, hook
    mov ax, 0x2521
    int 0x21

    mov [block_tail + 2], cs
    mov [block_fcb1 + 2], cs
    mov [block_fcb2 + 2], cs
    call ticks
    mov [start_ticks], eax
    mov [saved_sp], sp
    mov dx, program
    mov bx, block
    push cs
    pop es
    mov ax, 0x4B00
    int 0x21
    cli
    mov bx, cs                  ; EXEC keeps no register but CS:IP
    mov ds, bx
    mov es, bx
    mov ss, bx
    mov sp, [saved_sp]
    sti
    mov byte [exit_code], 0xFF
    jc .ended
    mov ah, 0x4D
    int 0x21
    mov [exit_code], al
.ended:
    call ticks
    mov [end_ticks], eax
    mov byte [ended], 1
%ifdef PROFILE
    call stop_sampling
%endif

    push ds
    lds dx, [old21]
    mov ax, 0x2521
    int 0x21
    pop ds

    call report
    mov bx, 1                   ; standard output
    call write_report
    mov ax, 0x4C00
    int 0x21

; The INT 21h entry while ZANDOR.EXE runs: counts the call, notes the
; vectors, and passes the call on. It runs before DOS is entered, so at
; the first INT 08h it can call DOS itself to write WATCH.TXT.
hook:
    pushf
%ifdef PROFILE
    cmp byte [cs:sampling], 0
    je .counted
    cmp ax, 0x3508
    jne .counted
    popf
    les bx, [cs:old08]
    iret
.counted:
%endif
    push bx
    movzx bx, ah
    shl bx, 2
    inc dword [cs:counts + bx]
    cmp ah, 0x25
    jne .pass
    cmp al, 0x08
    je .note
    cmp al, 0x09
    jne .pass
.note:
    mov bx, [cs:events]
    cmp bx, MOST_EVENTS
    jae .pass
    inc word [cs:events]
    shl bx, 2
    mov [cs:event_ax + bx], ax
    push eax
    call ticks
    mov [cs:event_ticks + bx], eax
    pop eax
    cmp al, 0x08
    jne .pass
    cmp byte [cs:written], 0
    jne .pass
    mov byte [cs:written], 1
    pushad
    push ds
    push es
    push cs
    pop ds
    push cs
    pop es
%ifdef PROFILE
    call stop_sampling
%endif
    call report
    mov ah, 0x3C                ; create WATCH.TXT
    xor cx, cx
    mov dx, watch_file
    pushf
    call far [old21]
    jc .not_written
    mov bx, ax
    call write_report
    mov ah, 0x3E
    pushf
    call far [old21]
.not_written:
    pop es
    pop ds
    popad
.pass:
    pop bx
    popf
    jmp far [cs:old21]

%ifdef PROFILE
; Counter 0 and INT 08h as they were, and SAMPLES.BIN; with DS = CS.
stop_sampling:
    cmp byte [sampling], 0
    je .done
    mov byte [sampling], 0
    cli
    mov al, 0x36                ; counter 0, mode 3, count 0: 18.2 Hz
    out 0x43, al
    xor al, al
    out 0x40, al
    out 0x40, al
    push ds
    lds dx, [old08]
    mov ax, 0x2508
    pushf
    call far [cs:old21]
    pop ds
    sti
    mov ah, 0x3C
    xor cx, cx
    mov dx, samples_file
    pushf
    call far [old21]
    jc .done
    mov bx, ax
    mov cx, [sample_count]
    shl cx, 2
    push ds
    mov ds, [samples_segment]
    xor dx, dx
    mov ah, 0x40
    pushf
    call far [cs:old21]
    pop ds
    mov ah, 0x3E
    pushf
    call far [old21]
.done:
    ret

; INT 08h while sampling: the CS:IP interrupted, then the BIOS every 55th time.
sampler:
    push bp
    mov bp, sp
    push ax
    push bx
    push es
    mov es, [cs:samples_segment]
    mov bx, [cs:sample_count]
    cmp bx, MOST_SAMPLES
    jae .full
    shl bx, 2
    mov ax, [bp + 2]
    mov [es:bx], ax
    mov ax, [bp + 4]
    mov [es:bx + 2], ax
    inc word [cs:sample_count]
.full:
    pop es
    pop bx
    dec byte [cs:chain]
    jnz .own
    mov byte [cs:chain], 55
    pop ax
    pop bp
    jmp far [cs:old08]
.own:
    mov al, 0x20                ; end of interrupt
    out 0x20, al
    pop ax
    pop bp
    iret
%endif

; EAX: the BIOS's tick count.
ticks:
    push ds
    push word 0x40
    pop ds
    mov eax, [0x6C]
    pop ds
    ret

; The report into [report_text, report_end), with DS = ES = CS.
report:
    cld
    mov di, report_text
    mov si, text_start
    call put_text
    mov eax, [start_ticks]
    call put_decimal
    call put_newline
    xor cx, cx
.event:
    cmp cx, [events]
    jae .events_done
    mov si, text_vector
    call put_text
    mov bx, cx
    shl bx, 2
    mov ax, [event_ax + bx]
    call put_hex4
    mov al, ' '
    stosb
    mov eax, [event_ticks + bx]
    call put_decimal
    call put_newline
    inc cx
    jmp .event
.events_done:
    cmp byte [ended], 0
    je .counts
    mov si, text_end
    call put_text
    mov eax, [end_ticks]
    call put_decimal
    mov si, text_exit
    call put_text
    movzx eax, byte [exit_code]
    call put_decimal
    call put_newline
.counts:
    xor cx, cx
.count:
    mov bx, cx
    shl bx, 2
    cmp dword [counts + bx], 0
    je .next_count
    mov si, text_int21
    call put_text
    mov al, cl
    call put_hex2
    mov al, ' '
    stosb
    mov eax, [counts + bx]
    call put_decimal
    call put_newline
.next_count:
    inc cx
    cmp cx, 256
    jb .count
    mov [report_end], di
    ret

; The report to handle BX, through the DOS entry as it was.
write_report:
    mov ah, 0x40
    mov cx, [report_end]
    sub cx, report_text
    mov dx, report_text
    pushf
    call far [old21]
    ret

put_text:                       ; SI: text ending in NUL, to DI
    lodsb
    test al, al
    jz .done
    stosb
    jmp put_text
.done:
    ret

put_newline:
    mov ax, 0x0A0D
    stosw
    ret

put_decimal:                    ; EAX, to DI
    push ebx
    push ecx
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
    pop ax
    add al, '0'
    stosb
    loop .print
    pop edx
    pop ecx
    pop ebx
    ret

put_hex4:                       ; AX, to DI
    push ax
    mov al, ah
    call put_hex2
    pop ax
put_hex2:                       ; AL, to DI
    push ax
    shr al, 4
    call .digit
    pop ax
.digit:
    push ax
    and al, 0x0F
    add al, '0'
    cmp al, '9'
    jbe .put
    add al, 'A' - '0' - 10
.put:
    stosb
    pop ax
    ret

program:      db 'ZANDOR.EXE', 0
watch_file:   db 'WATCH.TXT', 0
samples_file: db 'SAMPLES.BIN', 0
block:        dw 0                   ; ZANDOR.EXE gets WATCH's environment
block_tail:   dw 0x80, 0             ; and its command tail
block_fcb1:   dw 0x5C, 0
block_fcb2:   dw 0x6C, 0
text_start:   db 'WATCH START ', 0
text_vector:  db 'WATCH VECTOR ', 0
text_end:     db 'WATCH END ', 0
text_exit:    db ' EXIT ', 0
text_int21:   db 'WATCH INT21 ', 0

align 4
old21:        dd 0
start_ticks:  dd 0
end_ticks:    dd 0
report_end:   dw 0
saved_sp:     dw 0
events:       dw 0
exit_code:    db 0
ended:        db 0
written:      db 0
sampling:     db 0
chain:        db 55
align 4
old08:        dd 0
samples_segment: dw 0
sample_count: dw 0
align 4
event_ax:     times MOST_EVENTS dd 0
event_ticks:  times MOST_EVENTS dd 0
counts:       times 256 dd 0
report_text:                    ; what report writes, up to the stack
