; SCREEN.COM: the text on the screen, for the DOSBox checks. Prints the 25
; rows of the 80-column colour text screen (B800:0000), each without its
; trailing blanks and ending in CR LF, to standard output.
bits 16
cpu 8086
org 0x100

    mov ax, 0xB800
    mov ds, ax
    xor si, si                  ; the row's first character
    mov bp, 25                  ; rows left
row:
    mov di, line
    mov cx, 80
    xor bx, bx                  ; the row's length without trailing blanks
    xor dx, dx                  ; characters copied
copy:
    mov al, [si]
    add si, 2                   ; past the attribute
    mov [cs:di], al
    inc di
    inc dx
    cmp al, ' '
    je .blank
    mov bx, dx
.blank:
    loop copy
    mov word [cs:line + bx], 0x0A0D
    add bx, 2
    push ds
    push cs
    pop ds
    mov ah, 0x40
    mov cx, bx
    mov dx, line
    push bx
    mov bx, 1
    int 0x21
    pop bx
    pop ds
    dec bp
    jnz row
    mov ax, 0x4C00
    int 0x21

line: times 82 db 0
