; CLOCK.COM: what the PC's clock does, for the DOSBox checks.
; Prints "HH:MM:SS.CC TICKS T MAX XXXX": DOS's time of day (INT 21h AH=2Ch),
; then how many BIOS timer ticks (0040:006C) passed while it watched for 18 of
; them, and the largest value read from 8254 counter 0 meanwhile (FFFE or
; near it when the counter runs with count 0, 18.2 interrupts a second).
; The watch gives up after a bounded number of reads, so a stopped clock
; shows as fewer ticks instead of a hang.
bits 16
cpu 386
org 0x100

    mov ah, 0x2C
    int 0x21
    mov al, ch
    call put_two
    mov dl, ':'
    call put_char
    mov al, cl
    call put_two
    mov dl, ':'
    call put_char
    mov al, dh
    push dx
    call put_two
    mov dl, '.'
    call put_char
    pop dx
    mov al, dl
    call put_two

    push word 0x40
    pop es
    mov bx, [es:0x6C]
    xor di, di
    xor ebp, ebp
watch:
    xor al, al
    out 0x43, al
    in al, 0x40
    mov ah, al
    in al, 0x40
    xchg al, ah
    cmp ax, di
    jbe .not_larger
    mov di, ax
.not_larger:
    mov ax, [es:0x6C]
    sub ax, bx
    cmp ax, 18
    jae watched
    inc ebp
    cmp ebp, 100000000
    jb watch
watched:
    mov si, ax
    mov dx, text_ticks
    mov ah, 0x09
    int 0x21
    mov ax, si
    call put_decimal
    mov dx, text_max
    mov ah, 0x09
    int 0x21
    mov ax, di
    call put_hex
    mov dx, text_end
    mov ah, 0x09
    int 0x21
    mov ax, 0x4C00
    int 0x21

put_char:                       ; DL
    push ax
    mov ah, 0x02
    int 0x21
    pop ax
    ret

put_two:                        ; AL, 0..99, two digits
    push dx
    aam                         ; AH = tens, AL = ones
    mov dx, ax
    xchg dl, dh
    add dl, '0'
    call put_char
    mov dl, dh
    add dl, '0'
    call put_char
    pop dx
    ret

put_decimal:                    ; AX
    push bx
    push cx
    mov bx, 10
    xor cx, cx
.divide:
    xor dx, dx
    div bx
    push dx
    inc cx
    test ax, ax
    jnz .divide
.print:
    pop dx
    add dl, '0'
    call put_char
    loop .print
    pop cx
    pop bx
    ret

put_hex:                        ; AX, four digits
    mov cx, 4
.digit:
    rol ax, 4
    mov dl, al
    and dl, 0x0F
    add dl, '0'
    cmp dl, '9'
    jbe .put
    add dl, 'A' - '0' - 10
.put:
    call put_char
    loop .digit
    ret

text_ticks: db ' TICKS $'
text_max:   db ' MAX $'
text_end:   db 13, 10, '$'
