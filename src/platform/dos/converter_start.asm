; The entry of ZANDOR.EXE's converter program (real mode, 386), and its
; interrupt entries.
;
; converter.ld lays the program out as the player's linker script lays out
; ZANDOR.EXE, without the MZ header: the code segment (its offset 0 is the
; entry below), the far table segment, and the image of the data segment,
; which the entry copies into a 64 KB DOS block of its own for each call
; (data, then bss, working memory and stack). The player's image carries
; the whole of it (start.asm).

bits 16
cpu 386

extern ZandorConverterStart    ; uint32_t ZandorConverterStart(uint32_t record), regparm(3)
extern __data_paragraph        ; the data segment's image, in paragraphs from CS
extern __far_paragraph         ; the far table segment, in paragraphs from CS
extern __data_file_bytes
extern __bss_end
extern __stack_top

section .text.start progbits alloc exec

; Called far, with EAX the segment:offset of the player's ConverterCall.
; Keeps every register but EAX, which gets the status: 0, or FFFFh when DOS
; has no block for the data segment.
global converter_entry
converter_entry:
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
    mov ebp, eax
    mov bx, 0x1000              ; INT 21h AH=48h: 64 KB
    mov ah, 0x48
    int 0x21
    jc .no_room
    mov dx, ax

    ; The data segment: its image, then the bss cleared.
    mov es, ax
    mov ax, cs
    add ax, __data_paragraph
    mov ds, ax
    xor si, si
    xor di, di
    mov cx, __data_file_bytes
    cld
    rep movsb
    mov cx, __bss_end
    sub cx, di
    xor al, al
    rep stosb
    mov ds, dx
    mov [cs:data_segment], dx
    mov ax, cs
    add ax, __far_paragraph
    mov gs, ax
    mov [cs:far_segment], ax

    ; Its own stack.
    mov [cs:caller_stack], esp
    mov [cs:caller_stack + 4], ss
    cli
    mov ss, dx
    mov esp, __stack_top
    sti
    mov eax, ebp
    call dword ZandorConverterStart
    cli
    lss esp, [cs:caller_stack]
    sti

    ; The block goes back to DOS (INT 21h AH=49h).
    mov ebx, eax
    mov es, [cs:data_segment]
    mov ah, 0x49
    int 0x21
    mov eax, ebx
    jmp .done
.no_room:
    mov eax, 0xFFFF
.done:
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
    retf

caller_stack: dd 0
              dw 0

%include "interrupt_entry.inc"
