; Start-up of ZANDOR.EXE (real mode, 386), the far call into its converter
; program, and the player's interrupt entries.
;
; The linker script lays the image out as: the MZ header, the code segment
; (CS, offsets from 0), the far table segment (GS), the converter program's
; image (converter_start.asm), the data segment (DS = ES = SS: data, bss,
; working memory, stack). DOS loads the image at the segment after the PSP
; and jumps to _start with CS = that segment, DS = ES = PSP.
;
; The C++ code is 32-bit code run in a 16-bit segment: its calls push 32-bit
; return addresses (call dword / o32 ret) and it addresses the stack through
; ESP, whose upper half stays 0.

bits 16
cpu 386

extern ZandorDosStart          ; int ZandorDosStart(uint32_t psp), regparm(3)
extern __data_paragraph        ; the data segment, in paragraphs from CS
extern __far_paragraph         ; the far table segment, in paragraphs from CS
extern __converter_paragraph   ; the converter program's code segment, in paragraphs from CS
extern __bss_start
extern __bss_end
extern __stack_top

global _start
global ZandorConverterCall

section .text.start progbits alloc exec

_start:
    ; A 386 and a 387, tested with 8086 instructions before any other runs.
    ; FLAGS bits 12-15 are always set on an 8086 and always clear on a 286
    ; in real mode; a 386 keeps what is written to bits 12-14.
    cpu 8086
    pushf
    pop ax
    and ax, 0x0FFF
    push ax
    popf
    pushf
    pop ax
    and ax, 0xF000
    cmp ax, 0xF000
    je .needs_386
    mov ax, 0x7000
    push ax
    popf
    pushf
    pop ax
    test ax, 0x7000
    jz .needs_386
    cpu 386
    ; A 387 clears its status word on FNINIT; without one, nothing is stored.
    fninit
    mov word [cs:fpu_probe], 0x5A5A
    fnstsw [cs:fpu_probe]
    cmp word [cs:fpu_probe], 0
    jne .needs_386

    cli
    mov dx, es                  ; the PSP
    mov ax, cs
    add ax, __data_paragraph
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, __stack_top
    mov [cs:data_segment], ax
    mov bx, cs
    add bx, __far_paragraph
    mov gs, bx
    mov [cs:far_segment], bx
    mov bx, cs
    add bx, __converter_paragraph
    mov [cs:converter_entry + 2], bx
    sti
    cld

    ; Clear the bss: DOS does not.
    mov di, __bss_start
    mov cx, __bss_end
    sub cx, di
    xor al, al
    rep stosb

    ; Give DOS back what lies beyond the data segment (INT 21h AH=4Ah).
    push dx
    mov bx, ds
    add bx, 0x1000
    sub bx, dx
    mov es, dx
    mov ah, 0x4A
    int 0x21
    push ds
    pop es
    pop dx

    ; The 387: single precision, as the program's floating point is single
    ; throughout. Not every x87 obeys the precision control (DOSBox's does not),
    ; so the code also rounds each result through a 32-bit store.
    fninit
    fldcw [cs:fpu_control]

    movzx eax, dx
    call dword ZandorDosStart
    mov ah, 0x4C                ; exit with AL
    int 0x21

.needs_386:
    cpu 8086
    push cs
    pop ds
    mov dx, needs_386_line
    mov ah, 0x09                ; the line, up to its "$"
    int 0x21
    mov ax, 0x4C01              ; errorlevel 1
    int 0x21
    cpu 386

; uint32_t ZandorConverterCall(uint32_t record), regparm(3): the far call to
; the converter program's entry, at offset 0 of its code segment, with EAX the
; record's segment:offset; the entry keeps every register but EAX and gives
; its status in EAX.
ZandorConverterCall:
    call far [cs:converter_entry]
    o32 ret

converter_entry: dw 0, 0
fpu_control:  dw 0x007F        ; all exceptions masked, single precision, round to nearest
fpu_probe:    dw 0
needs_386_line: db "ZANDOR.EXE needs a 386 or later with a 387.", 13, 10, "$"

%include "interrupt_entry.inc"
