; SCREEN.COM: the text screen as it stands, for the DOSBox checks. Writes the
; 4,000 bytes of an 80 x 25 colour text screen (B800:0000, a character and its
; attribute for each place) to SCREEN.BIN in the current folder.
bits 16
cpu 386
org 0x100

    mov ah, 0x3C            ; create SCREEN.BIN
    xor cx, cx
    mov dx, name
    int 0x21
    jc done
    mov bx, ax
    push ds
    mov ax, 0xB800
    mov ds, ax
    mov ah, 0x40            ; write 4000 bytes from B800:0000
    mov cx, 4000
    xor dx, dx
    int 0x21
    pop ds
    mov ah, 0x3E            ; close
    int 0x21
done:
    mov ax, 0x4C00
    int 0x21

name: db 'SCREEN.BIN', 0
