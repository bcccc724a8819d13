; Start-up and interrupt entry of ZANDOR.EXE (real mode, 386).
;
; The linker script lays the image out as: the MZ header, the code segment
; (CS, offsets from 0), the far table segment (GS), the data segment (DS = ES
; = SS: data, bss, working memory, stack). DOS loads the image at the segment
; after the PSP and jumps to _start with CS = that segment, DS = ES = PSP.
;
; The C++ code is 32-bit code run in a 16-bit segment: its calls push 32-bit
; return addresses (call dword / o32 ret) and it addresses the stack through
; ESP, whose upper half stays 0.

bits 16
cpu 386

extern ZandorDosStart          ; int ZandorDosStart(uint32_t psp), regparm(3)
extern ZandorInterrupt         ; void ZandorInterrupt(uint32_t slot), regparm(3)
extern __data_paragraph        ; the data segment, in paragraphs from CS
extern __far_paragraph         ; the far table segment, in paragraphs from CS
extern __bss_start
extern __bss_end
extern __stack_top

global _start
global ZandorTimerEntry
global ZandorKeyboardEntry

section .text.start progbits alloc exec

_start:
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

; The interrupt entries. Each saves every register, switches to the program's
; segments and its own interrupt stack, calls ZandorInterrupt with its slot
; and returns with IRET. The handlers run with interrupts disabled.
ZandorTimerEntry:
    push eax
    mov eax, 0
    jmp short interrupt_common
ZandorKeyboardEntry:
    push eax
    mov eax, 1
interrupt_common:
    push ds
    push es
    push fs
    push gs
    push ebx
    push ecx
    push edx
    push esi
    push edi
    push ebp
    mov bx, [cs:data_segment]
    mov ds, bx
    mov es, bx
    mov gs, [cs:far_segment]
    mov cx, ss
    mov edx, esp
    mov ss, bx
    mov esp, interrupt_stack_top
    push ecx
    push edx
    cld
    call dword ZandorInterrupt
    pop edx
    pop ecx
    mov ss, cx
    mov esp, edx
    pop ebp
    pop edi
    pop esi
    pop edx
    pop ecx
    pop ebx
    pop gs
    pop fs
    pop es
    pop ds
    pop eax
    iret

data_segment: dw 0
far_segment:  dw 0
fpu_control:  dw 0x007F        ; all exceptions masked, single precision, round to nearest

section .bss nobits alloc write
alignb 16
interrupt_stack: resb 2048
interrupt_stack_top:
