; VARNOK.EXE: the real-mode loader of the 32-bit program.
;
; DOS loads this EXE; its load module holds this loader and, after it, the
; program's flat 32-bit image (incbin IMAGE). The loader
;   1. checks for a 386 (an 8086 or 286 is told so, exit code 1);
;   2. finds where the program's memory (its "arena": the image, its data,
;      stack and heap) can live: extended memory from XMS where HIMEM is
;      there, else the extended memory the BIOS tells of (INT 15h AH=88h),
;      else the largest block of conventional memory;
;   3. copies the image there and gives DOS back the conventional memory the
;      image took in the load module, keeping only itself, the transfer
;      buffer of DOS calls and its stack;
;   4. enters protected mode: through a DPMI host wherever there is one
;      (a Windows DOS box, OS/2, dosemu2, HDPMI32, CWSDPMI), also with the
;      processor in real mode; else by itself on a plain DOS in real mode;
;      with the processor in V86 mode (EMM386, JEMM386, QEMM) and no
;      host, through the memory manager's VCPI server, with its own
;      tables as on plain DOS and the arena mapped by its own page
;      tables; with neither, it says so (exit code 1);
;   5. then serves the program: each DOS or BIOS interrupt the program makes
;      is made in real mode, each hardware interrupt that comes in
;      protected mode is passed down to its real-mode handler as it comes,
;      and at the end it frees the extended memory and ends the program
;      with its exit code.
; Ctrl-C and Ctrl-Break (INT 23h, INT 1Bh) and critical errors (INT 24h)
; are handled here, in real mode: the first is noted for the program, which
; ends its run at the next tick at the latest (modes.asm, which also looks
; for a Ctrl-C waiting in the BIOS's keyboard buffer); the second fails the
; call that met it, with no "Abort, Retry, Fail?", also where DOS allows no
; Fail.
;
; Assembled with nasm -f bin -DIMAGE="file"; the image begins with the
; header that image.ld and modes.asm lay out (IMAGE_* below).

        cpu     8086
        bits    16

TRANSFER_SIZE   equ 16384       ; as dos.h has it
RM_STACK_SIZE   equ 4096
MIN_HEAP        equ 65536       ; the least heap worth starting with
XMS_MAX_KB      equ 65535       ; XMS 2 sizes are 16-bit kilobytes

; The image's header (modes.asm)
IMAGE_MAGIC     equ 0
IMAGE_ENTRY     equ 4
IMAGE_MEMORY    equ 8           ; bytes of image, data, stack: where the heap begins
IMAGE_RESUME    equ 12          ; where a real-mode call returns to
IMAGE_STUBS     equ 16          ; the interrupt stubs, STUB_SIZE bytes each
IMAGE_IRQ_RESUME equ 20         ; where a hardware interrupt's handler returns to
STUB_SIZE       equ 16

; The selectors of the loader's own GDT
CODE32          equ 08h
DATA32          equ 10h
CODE16          equ 18h
DATA16          equ 20h
LOW32           equ 28h         ; base 0: the first megabyte and beyond
TSS             equ 30h         ; under VCPI: the task that DE0Ch loads
VCPI_CODE       equ 38h         ; and the server's 3 descriptors from DE01h
GDT_ENTRIES     equ 10

MODE_RAW        equ 1
MODE_DPMI       equ 2
MODE_VCPI       equ 3           ; to the program, raw mode through a server

KIND_INTERRUPT  equ 0
KIND_TERMINATE  equ 1
KIND_IDLE       equ 2
KIND_CALLS      equ 3           ; INT 21h with each of info_calls in turn
CALLS_MAX       equ 3
REGS_SIZE       equ 32h
REGS_STRIDE     equ 34h             ; an array of them, as C++ aligns it

; The loader's GDT and IDT, and the PE bit, with interrupts off; the far
; jump that must follow loads CS.
%macro enter_protected_mode 0
        cli
        lgdt    [gdtr]
        lidt    [pm_idtr]
        mov     eax, cr0
        or      al, 1
        mov     cr0, eax
%endmacro

; From protected mode (CS = CODE16) back to real mode at %1 in the loader's
; segment, which the word at label %2 holds once the loader has filled it
; in: the data selectors of real mode's limits, then the PE bit off and a
; far jump that loads CS (jmp far [%2]:%1); under a VCPI server, through
; its entry instead (vcpi_leave, with %1 in BX).
%macro leave_protected_mode 2
        mov     ax, DATA16
        mov     ds, ax
        mov     es, ax
        mov     fs, ax
        mov     gs, ax
        mov     ss, ax
        mov     bx, %1
        cmp     byte [info_mode], MODE_VCPI
        je      vcpi_leave
        mov     eax, cr0
        and     al, 0FEh
        mov     cr0, eax
        db      0EAh
        dw      %1
%2:
        dw      0
%endmacro

; ---------------------------------------------------------------------------
; The EXE header: no relocations; the load module is everything after it.

section header start=0
        db      'MZ'
        dw      file_size % 512
        dw      (file_size + 511) / 512
        dw      0                       ; relocations
        dw      2                       ; header paragraphs
        dw      0                       ; extra paragraphs needed
        dw      0FFFFh                  ; extra paragraphs wanted
        dw      0                       ; SS, from the load segment
        dw      rm_stack_top            ; SP
        dw      0                       ; checksum
        dw      start                   ; IP
        dw      0                       ; CS, from the load segment
        dw      1Ch                     ; relocation table
        dw      0                       ; overlay
        times   32 - ($ - $$) db 0

section load follows=header vstart=0
load_start:

; ---------------------------------------------------------------------------
; Start: only 8086 instructions until the processor is known.

not_386_text    db 'Varnok needs a 386 or later.', 13, 10, '$'
no_dpmi_text    db 'Varnok needs plain DOS or a DPMI host.', 13, 10, '$'
no_memory_text  db 'Not enough memory!', 13, 10, '$'

start:
        mov     ax, cs
        mov     ds, ax
        mov     [info_psp], es
        mov     ax, [es:2Ch]            ; a DPMI host makes it a selector
        mov     [info_environment], ax
        mov     ax, cs
        mov     [info_segment], ax
        call    is_386
        jc      .not_386
        jmp     start_386
.not_386:
        mov     dx, not_386_text
fail_with_text:                         ; DX: the message, in the loader's segment
        push    dx
        call    restore_break_key
        pop     dx
        mov     ah, 09h
        int     21h
        mov     ax, 4C01h
        int     21h

; CF set on an 8086/186 (FLAGS bits 12-15 always set) or a 286 in real mode
; (always clear).
is_386:
        pushf
        pop     bx
        mov     ax, bx
        and     ax, 0FFFh
        push    ax
        popf
        pushf
        pop     ax
        and     ax, 0F000h
        cmp     ax, 0F000h
        je      .no
        mov     ax, bx
        or      ax, 0F000h
        push    ax
        popf
        pushf
        pop     ax
        push    bx
        popf
        test    ax, 0F000h
        jz      .no
        clc
        ret
.no:
        push    bx
        popf
        stc
        ret

        cpu     386

start_386:
        mov     ax, [info_segment]
        add     ax, (transfer - load_start) >> 4
        mov     [info_transfer_segment], ax
        mov     [rm_segment], cs
        mov     [rm_reflect_segment], cs
        ; Ctrl-C and critical errors are ours from here on; DOS puts back
        ; the vectors of INT 23h and INT 24h when the program ends.
        mov     ax, 2523h
        mov     dx, on_break
        int     21h
        mov     ax, 2524h
        mov     dx, on_critical_error
        int     21h
        ; Ctrl-Break, which the BIOS tells at once; DOS only at its next
        ; call. DOS does not put this vector back: the loader does.
        mov     ax, 351Bh
        int     21h
        mov     [info_old_break_key], bx
        mov     [info_old_break_key + 2], es
        mov     ax, 251Bh
        mov     dx, on_break_key
        int     21h
        ; Keep the loader and the image for now; the rest of memory is DOS's.
        mov     es, [info_psp]
        mov     bx, 10h + (image_end - load_start + 15) / 16
        mov     ah, 4Ah
        int     21h
        jc      no_memory
        ; What the program's header says, read before DOS has the memory
        ; back (its first bytes become DOS's).
        mov     eax, [image + IMAGE_MEMORY]
        mov     [image_memory], eax
        mov     eax, [image + IMAGE_ENTRY]
        mov     [pm_entry], eax
        mov     [dpmi_pm_entry], eax
        mov     eax, [image + IMAGE_RESUME]
        mov     [pm_resume], eax
        mov     eax, [image + IMAGE_STUBS]
        mov     [stubs], eax
        mov     eax, [image + IMAGE_IRQ_RESUME]
        mov     [pm_irq_resume], eax
        ; A DPMI host that is there is used, also with the processor in
        ; real mode: it hands out memory and interrupts for everyone.
        mov     ax, 1687h
        int     2Fh
        test    ax, ax
        jnz     .no_host
        test    bl, 1                   ; 32-bit programs
        jnz     dpmi_start
.no_host:
        smsw    ax
        test    al, 1
        jz      raw_start
        call    vcpi_present
        jnc     vcpi_start
        mov     dx, no_dpmi_text        ; V86 mode, and neither host nor server
        jmp     fail_with_text

no_memory:
        mov     dx, no_memory_text
        jmp     fail_with_text

; Frees what the image took of conventional memory, now that it has been
; copied to its arena.
keep_loader_only:
        mov     es, [info_psp]
        mov     bx, 10h + (loader_end - load_start) / 16
        mov     ah, 4Ah
        int     21h
        ret

; ---------------------------------------------------------------------------
; Plain DOS: the loader's own switch to protected mode.

raw_start:
        mov     word [info_mode], MODE_RAW
        call    arena_in_xms
        jnc     .arena
        call    arena_in_extended_memory
        jnc     .arena
        call    arena_in_conventional_memory
        jc      no_memory
.arena:
        call    keep_loader_only
        call    build_gdt
        call    build_idt
        enter_protected_mode
        mov     ax, DATA32
        mov     dx, LOW32
        movzx   ebx, word [info_segment]
        shl     ebx, 4
        add     ebx, info
        jmp     dword far [pm_entry]

; CF set when the arena of info_arena_size cannot hold the program and the
; least heap worth starting with.
arena_too_small:
        mov     eax, [image_memory]
        add     eax, MIN_HEAP
        cmp     [info_arena_size], eax
        ret

; The largest block of XMS (up to 64 MB), locked, with A20 on, and the
; image copied into it. CF set when there is no XMS, or too little.
arena_in_xms:
        mov     ax, 4300h
        int     2Fh
        cmp     al, 80h
        jne     .none
        mov     ax, 4310h
        int     2Fh
        mov     [xms_entry], bx
        mov     [xms_entry + 2], es
        mov     ah, 08h                 ; the largest free block, in KB
        call    far [xms_entry]
        test    ax, ax
        jz      .none
        mov     [arena_kb], ax
        mov     dx, ax
        mov     ah, 09h
        call    far [xms_entry]
        test    ax, ax
        jz      .none
        mov     [xms_handle], dx
        mov     ah, 0Ch                 ; lock: DX:BX is its linear address
        call    far [xms_entry]
        test    ax, ax
        jz      .fail
        mov     [info_arena_linear], bx
        mov     [info_arena_linear + 2], dx
        mov     byte [xms_locked], 1
        mov     ah, 05h                 ; A20 on, for addresses past 1 MB
        call    far [xms_entry]
        test    ax, ax
        jz      .fail
        mov     byte [a20_on], 1
        movzx   eax, word [arena_kb]
        shl     eax, 10
        mov     [info_arena_size], eax
        call    arena_too_small
        jc      .fail
        mov     eax, image_size + 1
        and     al, 0FEh                ; XMS moves an even count
        mov     [move_length], eax
        mov     word [move_source_handle], 0
        mov     word [move_source_offset], 0
        mov     ax, [info_segment]
        add     ax, (image - load_start) >> 4
        mov     [move_source_offset + 2], ax
        mov     ax, [xms_handle]
        mov     [move_dest_handle], ax
        mov     dword [move_dest_offset], 0
        mov     si, xms_move
        mov     ah, 0Bh
        call    far [xms_entry]
        test    ax, ax
        jz      .fail
        clc
        ret
.fail:
        call    free_xms
.none:
        stc
        ret

; Without HIMEM: the extended memory that the BIOS tells of, taken from
; its top down (as the programs that take it before this one leave it: they
; hook INT 15h AH=88h to tell less) to 1 MB or to where a RAM disk of
; VDISK's kind, which takes it from 1 MB up, leaves it free; with the A20
; line switched on by the loader itself (and off again at the end), and the
; image copied there by the BIOS's own block move. CF set when there is
; none, or the A20 line will not come on.
arena_in_extended_memory:
        mov     ah, 88h
        int     15h
        jc      .none
        movzx   ebx, ax
        shl     ebx, 10
        add     ebx, 100000h            ; the top
        call    vdisk_end
        sub     ebx, eax
        jbe     .none
        cmp     ebx, 64 * 1024 * 1024
        jbe     .size
        add     eax, ebx
        mov     ebx, 64 * 1024 * 1024
        sub     eax, ebx
.size:
        mov     [info_arena_linear], eax
        mov     [info_arena_size], ebx
        call    arena_too_small
        jc      .none
        call    a20_is_on
        jnc     .copy
        call    a20_switch_on
        jc      .none
        mov     byte [a20_by_loader], 1
.copy:
        ; INT 15h AH=87h: at most 64 KB a call, through a GDT of its own.
        movzx   esi, word [info_segment]
        shl     esi, 4
        add     esi, image
        mov     edi, [info_arena_linear]
        mov     ebx, image_size + 1
        and     bl, 0FEh
.block:
        mov     ecx, ebx
        cmp     ecx, 8000h
        jbe     .move
        mov     ecx, 8000h
.move:
        mov     eax, esi
        mov     [bios_move_source + 2], ax
        shr     eax, 16
        mov     [bios_move_source + 4], al
        mov     [bios_move_source + 7], ah
        mov     eax, edi
        mov     [bios_move_dest + 2], ax
        shr     eax, 16
        mov     [bios_move_dest + 4], al
        mov     [bios_move_dest + 7], ah
        push    ecx
        push    ds
        pop     es
        push    si
        mov     si, bios_move_gdt
        shr     cx, 1
        mov     ah, 87h
        int     15h
        pop     si
        pop     ecx
        jc      .none
        add     esi, ecx
        add     edi, ecx
        sub     ebx, ecx
        jnz     .block
        clc
        ret
.none:
        call    a20_restore
        stc
        ret

; In EAX, where extended memory is free from 1 MB up: past a RAM disk of
; VDISK's kind, whose header is at the start of INT 19h's segment (its
; name at 12h, the first free byte's linear address in 3 bytes at 2Ch),
; else 1 MB itself; on a page.
vdisk_end:
        push    es
        xor     ax, ax
        mov     es, ax
        mov     es, [es:19h * 4 + 2]
        mov     eax, 100000h
        cmp     dword [es:12h], 'VDIS'
        jne     .page
        cmp     byte [es:16h], 'K'
        jne     .page
        mov     eax, [es:2Ch]
        and     eax, 0FFFFFFh
        cmp     eax, 100000h
        jae     .page
        mov     eax, 100000h
.page:
        add     eax, 0FFFh
        and     eax, 0FFFFF000h
        pop     es
        ret

; CF clear when the A20 line is on: 0000:0000 and FFFF:0010 are then two
; places, not one.
a20_is_on:
        push    ds
        push    es
        xor     ax, ax
        mov     ds, ax
        dec     ax
        mov     es, ax
        mov     al, [0]
        mov     ah, [es:10h]
        not     byte [0]
        cmp     ah, [es:10h]
        mov     [0], al
        pop     es
        pop     ds
        je      .on
        stc
        ret
.on:
        clc
        ret

; Port 92h first (most machines since the PS/2), then the keyboard
; controller's output port. CF set when neither brought it on.
a20_switch_on:
        in      al, 92h
        or      al, 2
        and     al, 0FEh                ; never the reset bit
        out     92h, al
        call    a20_is_on
        jnc     .done
        call    keyboard_controller_ready
        mov     al, 0D1h
        out     64h, al
        call    keyboard_controller_ready
        mov     al, 0DFh
        out     60h, al
        call    keyboard_controller_ready
        mov     cx, 0FFFFh
.wait:
        call    a20_is_on
        jnc     .done
        loop    .wait
        stc
.done:
        ret

keyboard_controller_ready:
        mov     cx, 0FFFFh
.busy:
        in      al, 64h
        test    al, 2
        loopnz  .busy
        ret

; The A20 line as the loader found it.
a20_restore:
        cmp     byte [a20_by_loader], 0
        je      .done
        in      al, 92h
        and     al, 0FCh
        out     92h, al
        call    keyboard_controller_ready
        mov     al, 0D1h
        out     64h, al
        call    keyboard_controller_ready
        mov     al, 0DDh
        out     60h, al
        call    keyboard_controller_ready
        mov     byte [a20_by_loader], 0
.done:
        ret

; Gives back what XMS lent: the A20 line, the lock, the block.
free_xms:
        cmp     byte [a20_on], 0
        je      .unlock
        mov     ah, 06h
        call    far [xms_entry]
        mov     byte [a20_on], 0
.unlock:
        cmp     word [xms_handle], 0
        je      .done
        cmp     byte [xms_locked], 0
        je      .free
        mov     dx, [xms_handle]
        mov     ah, 0Dh
        call    far [xms_entry]
        mov     byte [xms_locked], 0
.free:
        mov     dx, [xms_handle]
        mov     ah, 0Ah
        call    far [xms_entry]
        mov     word [xms_handle], 0
.done:
        ret

; The largest block of conventional memory, with the image copied into it
; a paragraph at a time. CF set when there is none large enough to start.
arena_in_conventional_memory:
        mov     bx, 0FFFFh
        mov     ah, 48h
        int     21h                     ; fails, with the largest block in BX
        mov     ah, 48h
        int     21h
        jc      .none
        movzx   eax, ax
        mov     [arena_segment], ax
        shl     eax, 4
        mov     [info_arena_linear], eax
        movzx   eax, bx
        shl     eax, 4
        mov     [info_arena_size], eax
        call    arena_too_small
        jc      .none
        push    ds
        mov     dx, [arena_segment]
        mov     ax, [info_segment]
        add     ax, (image - load_start) >> 4
        mov     cx, (image_size + 15) / 16
        cld
.paragraph:
        mov     ds, ax
        mov     es, dx
        xor     si, si
        xor     di, di
        push    cx
        mov     cx, 16
        rep     movsb
        pop     cx
        inc     ax
        inc     dx
        loop    .paragraph
        pop     ds
        clc
        ret
.none:
        stc
        ret

; A descriptor at DS:DI: base EAX, limit ECX (in pages when GRANULAR is
; set in DX's high byte), access byte in DL, flags in DH (high nibble).
set_descriptor:
        mov     [di], cx
        mov     [di + 2], ax
        shr     eax, 16
        mov     [di + 4], al
        mov     [di + 5], dl
        shr     ecx, 16
        and     cl, 0Fh
        or      cl, dh
        mov     [di + 6], cl
        mov     [di + 7], ah
        ret

build_gdt:
        mov     di, gdt + CODE32
        mov     eax, [info_arena_linear]
        mov     ecx, 0FFFFFh
        mov     dx, 0C09Ah              ; 4 GB in pages, 32-bit, code
        call    set_descriptor
        mov     di, gdt + DATA32
        mov     eax, [info_arena_linear]
        mov     ecx, 0FFFFFh
        mov     dx, 0C092h
        call    set_descriptor
        movzx   eax, word [info_segment]
        shl     eax, 4
        push    eax
        mov     di, gdt + CODE16
        mov     ecx, 0FFFFh
        mov     dx, 0009Ah              ; 64 KB, 16-bit, code
        call    set_descriptor
        pop     eax
        push    eax
        mov     di, gdt + DATA16
        mov     ecx, 0FFFFh
        mov     dx, 00092h
        call    set_descriptor
        mov     di, gdt + LOW32
        xor     eax, eax
        mov     ecx, 0FFFFFh
        mov     dx, 0C092h
        call    set_descriptor
        pop     eax
        push    eax
        add     eax, tss
        mov     di, gdt + TSS
        mov     ecx, TSS_SIZE - 1
        mov     dx, 0089h               ; an available 32-bit task
        call    set_descriptor
        pop     eax
        add     eax, gdt
        mov     [gdtr + 2], eax
        ret

; Gates for the processor's exceptions (0-31), which on a PC share 8-15
; with the master PIC's interrupts, and for the slave PIC's (70h-77h). The
; vectors between are never raised in protected mode.
build_idt:
        mov     di, idt
        xor     bx, bx
.gate:
        cmp     bx, 20h
        jb      .stub
        cmp     bx, 70h
        jb      .next
        movzx   eax, bx
        sub     eax, 70h - 20h
        jmp     .offset
.stub:
        movzx   eax, bx
.offset:
        imul    eax, eax, STUB_SIZE
        add     eax, [stubs]
        mov     [di], ax
        mov     word [di + 2], CODE32
        mov     word [di + 4], 8E00h    ; a 32-bit interrupt gate
        shr     eax, 16
        mov     [di + 6], ax
.next:
        add     di, 8
        inc     bx
        cmp     bx, IDT_ENTRIES
        jb      .gate
        movzx   eax, word [info_segment]
        shl     eax, 4
        add     eax, idt
        mov     [pm_idtr + 2], eax
        ret

; ---------------------------------------------------------------------------
; The service of the program's real-mode calls (raw mode). The program
; (modes.asm) has copied its registers into info_regs (those of KIND_CALLS
; into info_calls), set info_kind and info_vector, and jumped here with
; interrupts off; this goes back to real mode, makes the call, and returns
; to protected mode at pm_resume.

rm_service:                             ; protected mode, CS = CODE16
        leave_protected_mode rm_service_real, rm_segment
rm_service_real:
        mov     ax, cs
        mov     ds, ax
        mov     ss, ax
        mov     sp, rm_stack_top
        call    real_mode_idt
        cmp     byte [info_kind], KIND_TERMINATE
        je      terminate
        cmp     byte [info_kind], KIND_IDLE
        je      .idle
        cmp     byte [info_kind], KIND_CALLS
        je      .calls
        call    real_interrupt
        jmp     .back
.calls:
        ; Each block in turn through info_regs, up to the first call that
        ; fails: one trip to real mode for a few calls that go together
        ; (a lock and the read of what it locked).
        mov     si, info_calls
.call:
        push    si
        push    cs
        pop     es
        mov     di, info_regs
        mov     cx, REGS_SIZE
        cld
        rep     movsb
        call    real_interrupt
        pop     di
        push    di
        push    cs
        pop     es
        mov     si, info_regs
        mov     cx, REGS_SIZE
        rep     movsb
        pop     si
        test    byte [R_FLAGS], 1       ; carry: it failed
        jnz     .back
        add     si, REGS_STRIDE
        dec     byte [info_call_count]
        jnz     .call
        jmp     .back
.idle:
        ; A halt until the next interrupt, which real mode serves itself.
        sti
        hlt
.back:
        mov     bx, vcpi_entered_resume
        cmp     byte [info_mode], MODE_VCPI
        je      vcpi_enter
        enter_protected_mode
        jmp     dword far [pm_resume_pointer]

; The interrupt of info_vector with the registers of info_regs, and what it
; left in them. DS: the loader's.
real_interrupt:
        ; The vector's handler, called as INT calls it: flags pushed, with
        ; interrupts on for the caller, off on entry.
        xor     ax, ax
        mov     es, ax
        movzx   bx, byte [info_vector]
        shl     bx, 2
        mov     eax, [es:bx]
        mov     [target], eax
        mov     edi, [R_EDI]
        mov     esi, [R_ESI]
        mov     ebp, [R_EBP]
        mov     ebx, [R_EBX]
        mov     edx, [R_EDX]
        mov     ecx, [R_ECX]
        mov     es, [R_ES]
        mov     fs, [R_FS]
        mov     gs, [R_GS]
        mov     eax, [R_EAX]
        push    word [R_DS]
        pop     ds
        sti
        pushf
        cli
        call    far [cs:target]
        mov     [cs:R_EAX], eax
        pushf
        pop     word [cs:R_FLAGS]
        mov     [cs:R_DS], ds
        mov     ax, cs
        mov     ds, ax
        mov     [R_EDI], edi
        mov     [R_ESI], esi
        mov     [R_EBP], ebp
        mov     [R_EBX], ebx
        mov     [R_EDX], edx
        mov     [R_ECX], ecx
        mov     [R_ES], es
        mov     [R_FS], fs
        mov     [R_GS], gs
        ret

; A hardware interrupt that came in protected mode (modes.asm), served by
; its real-mode handler as INT would call it, with interrupts off, and back
; to the program at pm_irq_resume. The program's registers are on its own
; stack; the handler ends the interrupt at the PIC.

rm_reflect:                             ; protected mode, CS = CODE16
        leave_protected_mode rm_reflect_real, rm_reflect_segment
rm_reflect_real:
        mov     ax, cs
        mov     ds, ax
        mov     ss, ax
        mov     sp, rm_stack_top
        call    real_mode_idt
        xor     ax, ax
        mov     es, ax
        movzx   bx, byte [info_irq_vector]
        shl     bx, 2
        mov     eax, [es:bx]
        mov     [irq_target], eax
        pushf
        call    far [irq_target]
        cli
        mov     bx, vcpi_entered_irq
        cmp     byte [info_mode], MODE_VCPI
        je      vcpi_enter
        enter_protected_mode
        jmp     dword far [pm_irq_resume_pointer]

; Real mode's IDT back after the loader's own switch; a VCPI server puts
; back its own (and LIDT in V86 mode is not the client's to make).
real_mode_idt:
        cmp     byte [info_mode], MODE_VCPI
        je      .done
        lidt    [rm_idtr]
.done:
        ret

; The end of the run: the extended memory given back, then DOS's end with
; the program's exit code (in AL of the registers).
terminate:
        sti
        call    free_xms
        call    a20_restore
        call    restore_break_key
        mov     al, [R_EAX]
        mov     ah, 4Ch
        int     21h

; ---------------------------------------------------------------------------
; V86 mode under a memory manager without a DPMI host: protected mode
; through its VCPI server (INT 67h AX=DE00h-DE0Ch). The loader's GDT and
; IDT are those of plain DOS, and to the program this is raw mode; the
; switches go through the server (DE0Ch both ways), which keeps V86 mode's
; own tables, and the memory is mapped by the loader's page tables: the
; first megabyte by the server's page table 0 (DE01h), as V86 mode sees
; it, and an arena in XMS from ARENA_LINEAR up. The PICs, A20 and the
; server's memory are left as they were: nothing of them is changed.

ARENA_LINEAR    equ 400000h     ; past page table 0's 4 MB
PAGE_PARAGRAPHS equ 100h

; CF clear when INT 67h has a handler and it answers as a VCPI server.
vcpi_present:
        xor     ax, ax
        mov     es, ax
        cmp     dword [es:67h * 4], 0
        je      .no
        mov     ax, 0DE00h
        int     67h
        test    ah, ah
        jnz     .no
        clc
        ret
.no:
        stc
        ret

vcpi_start:
        mov     word [info_mode], MODE_VCPI
        ; The loader's gates stand where a PC has the PICs' interrupts; a
        ; server that moved them is not one to run beside.
        mov     ax, 0DE0Ah
        int     67h
        test    ah, ah
        jnz     .refused
        cmp     bx, 08h
        jne     .refused
        cmp     cx, 70h
        jne     .refused
        ; An arena in XMS holds the image once it is there: the tables
        ; then take the conventional memory the image gave back, beside
        ; the loader, and leave DOS the rest whole.
        call    arena_in_xms
        jc      .conventional
        mov     byte [vcpi_arena_mapped], 1
        call    keep_loader_only
        call    vcpi_page_tables
        jc      .short
        jmp     .arena
.conventional:
        call    vcpi_page_tables
        jc      no_memory
        call    arena_in_conventional_memory
        jc      no_memory
        call    keep_loader_only
.arena:
        call    build_gdt
        call    build_idt
        movzx   eax, word [info_segment]
        shl     eax, 4
        lea     ebx, [eax + gdtr]
        mov     [vcpi_switch + 4], ebx
        lea     ebx, [eax + pm_idtr]
        mov     [vcpi_switch + 8], ebx
        add     eax, vcpi_switch
        mov     [vcpi_switch_linear], eax
        mov     bx, vcpi_entered_start
        jmp     vcpi_enter
.refused:
        mov     dx, no_dpmi_text
        jmp     fail_with_text
.short:
        call    free_xms
        jmp     no_memory

; The page directory and page table 0, in conventional memory that DOS
; frees at the end, and, for an arena in XMS, the page tables that map it
; at ARENA_LINEAR (and its offset in a page), in the last pages of its own
; block (vcpi_arena_tables); CR3 and the server's entry for the switch
; back. CF set when memory is short.
vcpi_page_tables:
        mov     bx, 3 * PAGE_PARAGRAPHS - 1     ; two pages, on a page
        mov     ah, 48h
        int     21h
        jc      .done
        add     ax, PAGE_PARAGRAPHS - 1
        xor     al, al
        mov     [vcpi_tables_segment], ax
        mov     es, ax                  ; both pages cleared
        xor     di, di
        xor     eax, eax
        mov     cx, 2 * 1024
        cld
        rep     stosd
        ; Table 0 from the server, with its 3 descriptors in the GDT.
        mov     ax, [vcpi_tables_segment]
        add     ax, PAGE_PARAGRAPHS
        mov     es, ax
        xor     di, di
        mov     si, gdt + VCPI_CODE
        mov     ax, 0DE01h
        int     67h
        test    ah, ah
        jnz     .fail
        mov     [vcpi_entry], ebx
        ; The directory: CR3 is its physical address, table 0 its first.
        mov     ax, [vcpi_tables_segment]
        call    page_physical
        jc      .done
        mov     [vcpi_switch], edx
        mov     es, [vcpi_tables_segment]
        mov     ax, es
        add     ax, PAGE_PARAGRAPHS
        call    page_physical
        jc      .done
        or      dl, 7                   ; present, writable, any level
        mov     [es:0], edx
        cmp     byte [vcpi_arena_mapped], 0
        je      .mapped
        call    vcpi_arena_tables
        jc      .done
        ; The program sees its arena from ARENA_LINEAR up.
        mov     eax, [info_arena_linear]
        and     eax, 0FFFh
        add     eax, ARENA_LINEAR
        mov     [info_arena_linear], eax
.mapped:
        clc
.done:
        ret
.fail:
        stc
        ret

; The page tables of an arena in XMS, each for 4 MB of the block from the
; page it begins in, in the block's own last whole pages, which the arena
; gives up: so conventional memory keeps two pages of tables whatever the
; arena's size. Each is made in the transfer buffer, still unused, and
; moved into place by XMS; the directory (ES) gets an entry for each. CF
; set when the arena left is too small, or a move fails.
vcpi_arena_tables:
        mov     ecx, [info_arena_size]
        add     ecx, 1000h + 3FFFFFh    ; a page more: XMS keeps to kilobytes
        shr     ecx, 22
        mov     [vcpi_arena_table_count], cx
        mov     eax, [info_arena_linear]
        add     eax, [info_arena_size]
        and     eax, 0FFFFF000h
        shl     ecx, 12
        sub     eax, ecx                ; where the tables begin
        sub     eax, [info_arena_linear]
        jbe     .fail
        mov     [info_arena_size], eax  ; the arena up to them
        call    arena_too_small
        jc      .done
        mov     eax, [info_arena_linear]
        add     eax, [info_arena_size]
        or      al, 7
        mov     si, ARENA_LINEAR >> 20  ; their directory entries, 4 bytes each
        mov     cx, [vcpi_arena_table_count]
.in_directory:
        mov     [es:si], eax
        add     eax, 1000h
        add     si, 4
        loop    .in_directory
        mov     eax, [info_arena_linear]
        and     ax, 0F000h
        or      al, 7                   ; the entry of the arena's first page
        mov     ebx, [info_arena_size]
        shr     ebx, 12
        inc     ebx                     ; its pages, from the one it begins in
        mov     edx, [info_arena_size]  ; the first table's offset in the block
        mov     cx, [vcpi_arena_table_count]
.table:
        push    cx
        mov     di, transfer
        mov     cx, 1024
.entry:
        mov     dword [di], 0
        test    ebx, ebx
        jz      .next_entry
        mov     [di], eax
        add     eax, 1000h
        dec     ebx
.next_entry:
        add     di, 4
        loop    .entry
        mov     dword [move_length], 1000h
        mov     word [move_source_handle], 0
        mov     word [move_source_offset], transfer
        mov     [move_source_offset + 2], ds
        mov     cx, [xms_handle]
        mov     [move_dest_handle], cx
        mov     [move_dest_offset], edx
        push    eax
        push    ebx
        push    edx
        mov     si, xms_move
        mov     ah, 0Bh
        call    far [xms_entry]
        test    ax, ax
        pop     edx
        pop     ebx
        pop     eax
        pop     cx
        jz      .fail
        add     edx, 1000h
        loop    .table
        clc
        ret
.fail:
        stc
.done:
        ret

; In EDX the physical address of the page at segment AX (on a page), from
; the server (DE06h). CF set if it has none.
page_physical:
        push    cx
        mov     cx, ax
        shr     cx, 8
        mov     ax, 0DE06h
        int     67h
        pop     cx
        test    ah, ah
        jz      .done
        stc
.done:
        ret

; From V86 mode to protected mode at BX in CODE16, interrupts off; DS: the
; loader's segment. LTR marks the task busy: it is made available again.
vcpi_enter:
        cli
        mov     [vcpi_switch + 10h], bx
        and     byte [gdt + TSS + 5], 0FDh
        mov     esi, [vcpi_switch_linear]
        mov     ax, 0DE0Ch
        int     67h

; In protected mode from vcpi_enter, with nothing of the stack or the data
; selectors kept: on to the program's entry, its resume after a real-mode
; call, or its resume after a hardware interrupt.
vcpi_entered_start:
        mov     ax, DATA32
        mov     dx, LOW32
        movzx   ebx, word [cs:info_segment]
        shl     ebx, 4
        add     ebx, info
        jmp     dword far [cs:pm_entry]
vcpi_entered_resume:
        jmp     dword far [cs:pm_resume_pointer]
vcpi_entered_irq:
        jmp     dword far [cs:pm_irq_resume_pointer]

; From protected mode (CS = CODE16, DS = DATA16, interrupts off) to V86
; mode at BX in the loader's segment, on its real-mode stack: the frame
; the server's entry takes, an IRETD's to V86 mode, in the first megabyte.
vcpi_leave:
        mov     ax, DATA16
        mov     ss, ax
        mov     esp, rm_stack_top
        movzx   eax, word [info_segment]
        push    eax                     ; GS
        push    eax                     ; FS
        push    eax                     ; DS
        push    eax                     ; ES
        push    eax                     ; SS
        push    dword rm_stack_top      ; ESP
        push    dword 0                 ; EFLAGS: the server's to set
        push    eax                     ; CS
        movzx   ebx, bx
        push    ebx                     ; EIP
        mov     ax, LOW32
        mov     ds, ax
        mov     ax, 0DE0Ch
        call    dword far [cs:vcpi_entry]

; ---------------------------------------------------------------------------
; V86 mode: protected mode through the DPMI host.

dpmi_start:                             ; with what INT 2Fh AX=1687h told
        mov     word [info_mode], MODE_DPMI
        mov     [dpmi_entry], di
        mov     [dpmi_entry + 2], es
        mov     bx, si                  ; the host's own data, in paragraphs
        test    bx, bx
        jz      .switch
        mov     ah, 48h
        int     21h
        jc      no_memory
        mov     es, ax
.switch:
        mov     ax, 1                   ; a 32-bit program
        call    far [dpmi_entry]
        jc      .refused
        ; Protected mode now: CS, DS and SS are selectors of the loader's
        ; segment; the image is still where DOS loaded it.
        call    dpmi_arena
        mov     dx, no_memory_text
        jc      dpmi_fail
        ; The conventional memory of the image back to DOS.
        mov     word [dpmi_regs + R_EAX - info_regs], 4A00h
        mov     word [dpmi_regs + R_EBX - info_regs], 10h + (loader_end - load_start) / 16
        mov     ax, [info_psp]
        mov     [dpmi_regs + R_ES - info_regs], ax
        mov     bl, 21h
        call    dpmi_real_interrupt
        movzx   ebx, word [info_segment]
        shl     ebx, 4
        add     ebx, info
        mov     ax, [dpmi_data]
        mov     dx, [dpmi_low]
        jmp     dword far [dpmi_pm_entry]
.refused:
        mov     dx, no_dpmi_text
        jmp     fail_with_text

; INT BL in real mode with the registers of dpmi_regs, through the host.
dpmi_real_interrupt:
        push    ds
        pop     es
        mov     edi, dpmi_regs
        xor     bh, bh
        xor     cx, cx
        mov     dword [dpmi_regs + 2Eh], 0      ; SS:SP: the host's stack
        mov     word [dpmi_regs + 20h], 0
        mov     ax, 0300h
        int     31h
        ret

; In protected mode under the host: the message DX shown with DOS's own
; output, in real mode, and the end (the host ends a program in protected
; mode on AH=4Ch).
dpmi_fail:
        push    dx
        mov     eax, [info_old_break_key]
        mov     [dpmi_regs + R_EDX - info_regs], ax
        shr     eax, 16
        mov     [dpmi_regs + R_DS - info_regs], ax
        mov     word [dpmi_regs + R_EAX - info_regs], 251Bh
        mov     bl, 21h
        call    dpmi_real_interrupt
        pop     dx
        mov     [dpmi_regs + R_EDX - info_regs], dx
        mov     ax, [info_segment]
        mov     [dpmi_regs + R_DS - info_regs], ax
        mov     word [dpmi_regs + R_EAX - info_regs], 0900h
        mov     bl, 21h
        call    dpmi_real_interrupt
        mov     ax, 4C01h
        int     21h

; Descriptors for the program (code and data on the arena, and one with
; base 0 for memory below 1 MB), the arena allocated and the image copied
; into it. CF set when memory is short.
dpmi_arena:
        xor     ax, ax                  ; three descriptors
        mov     cx, 3
        int     31h
        jc      .fail
        mov     [dpmi_code], ax
        mov     bx, ax
        mov     ax, 0003h
        int     31h
        add     bx, ax
        mov     [dpmi_data], bx
        add     bx, ax
        mov     [dpmi_low], bx
        ; The largest block the host will give (up to 64 MB).
        push    ds
        pop     es
        mov     edi, dpmi_free_info
        mov     ax, 0500h
        int     31h
        jc      .fail
        mov     eax, [dpmi_free_info]
        cmp     eax, 64 * 1024 * 1024
        jbe     .size
        mov     eax, 64 * 1024 * 1024
.size:
        and     eax, 0FFFFF000h
        mov     [info_arena_size], eax
        mov     ecx, [image_memory]
        add     ecx, MIN_HEAP
        cmp     eax, ecx
        jb      .fail
        mov     cx, ax
        shr     eax, 16
        mov     bx, ax
        mov     ax, 0501h
        int     31h
        jc      .fail
        mov     [info_arena_linear], cx
        mov     [info_arena_linear + 2], bx
        ; The rights: DPL the caller's own privilege level.
        mov     ax, cs
        and     al, 3
        shl     al, 5
        mov     [dpmi_dpl], al
        mov     bx, [dpmi_code]
        mov     cl, 9Ah
        call    .describe_arena
        jc      .fail
        mov     bx, [dpmi_data]
        mov     cl, 92h
        call    .describe_arena
        jc      .fail
        mov     bx, [dpmi_low]
        xor     cx, cx
        xor     dx, dx
        mov     ax, 0007h
        int     31h
        jc      .fail
        mov     cx, 0010h               ; 1 MB and 64 KB: in pages
        mov     dx, 0FFFFh
        mov     ax, 0008h
        int     31h
        jc      .fail
        mov     cl, 92h
        or      cl, [dpmi_dpl]
        mov     ch, 0C0h
        mov     ax, 0009h
        int     31h
        jc      .fail
        ; The image, from where DOS loaded it to the arena.
        movzx   esi, word [info_segment]
        shl     esi, 4
        add     esi, image
        xor     edi, edi
        mov     ecx, image_size
        push    ds
        mov     es, [dpmi_data]
        mov     ds, [dpmi_low]
        cld
        a32 rep movsb
        pop     ds
        mov     ax, [dpmi_code]
        mov     [dpmi_pm_entry + 4], ax
        clc
        ret
.fail:
        stc
        ret
; Descriptor BX on the arena, type CL: base, page-granular limit, rights.
.describe_arena:
        push    cx
        mov     cx, [info_arena_linear + 2]
        mov     dx, [info_arena_linear]
        mov     ax, 0007h
        int     31h
        pop     cx
        jc      .describe_done
        push    cx
        mov     eax, [info_arena_size]
        dec     eax
        mov     dx, ax
        shr     eax, 16
        mov     cx, ax
        mov     ax, 0008h
        int     31h
        pop     cx
        jc      .describe_done
        or      cl, [dpmi_dpl]
        mov     ch, 40h                 ; 32-bit; pages past 1 MB, as the limit is
        cmp     dword [info_arena_size], 100000h
        jbe     .rights
        or      ch, 80h
.rights:
        mov     ax, 0009h
        int     31h
.describe_done:
        ret

; ---------------------------------------------------------------------------
; Real-mode handlers

; Ctrl-C, Ctrl-Break: noted for the program, which ends its run cleanly;
; the DOS call that met it goes on.
on_break:
        mov     byte [cs:info_break], 1
        iret

; Ctrl-Break from the BIOS's keyboard handler: noted, and passed on to
; DOS's own handler, which makes DOS call INT 23h at its next call.
on_break_key:
        mov     byte [cs:info_break], 1
        jmp     far [cs:info_old_break_key]

; INT 1Bh as the loader found it (DS: the loader's segment).
restore_break_key:
        push    ds
        mov     dx, [info_old_break_key]
        mov     ax, [info_old_break_key + 2]
        or      ax, dx
        jz      .done
        mov     ax, [info_old_break_key + 2]
        mov     ds, ax
        mov     ax, 251Bh
        int     21h
.done:
        pop     ds
        ret

; A critical error fails the call that met it, and its code (DI) is kept
; for the program, whose message can then name the cause. Where DOS allows
; no Fail (it would make it an Abort, and end the program without its
; cleanup), the handler returns to the caller of INT 21h itself, with the
; carry flag and the code of a failed INT 24h, as DOS allows: DOS is sound
; again at its next call above 0Ch (the program's AH=59h).
on_critical_error:
        push    ax
        mov     ax, di
        mov     ah, 1
        mov     [cs:info_critical_error], ax
        pop     ax
        test    ah, 08h                 ; Fail allowed
        jz      .unwind
        mov     al, 3
        iret
.unwind:
        add     sp, 6                   ; DOS's own return
        pop     ax                      ; the caller's registers at INT 21h
        pop     bx
        pop     cx
        pop     dx
        pop     si
        pop     di
        pop     bp
        pop     ds
        pop     es
        push    bp
        mov     bp, sp
        or      byte [bp + 6], 1        ; the carry in the caller's flags
        pop     bp
        mov     ax, 53h                 ; "fail on INT 24h"
        iret

; ---------------------------------------------------------------------------
; What the loader writes lies a page away from its code: an emulator that
; translates code (DOSBox's dynamic core) would have to translate it again
; at every write into a page of code, and not always does so soundly.

code_end:
        times   4096 db 0

; ---------------------------------------------------------------------------
; What the program reads of the loader (dos/libc/start.cpp: LoaderInfo).

info:
info_mode               dw 0            ; 00h
info_psp                dw 0            ; 02h
info_segment            dw 0            ; 04h: the loader's own segment
info_transfer_segment   dw 0            ; 06h
info_arena_linear       dd 0            ; 08h
info_arena_size         dd 0            ; 0Ch
info_rm_service         dw rm_service   ; 10h
info_break              db 0            ; 12h: set by INT 23h
info_kind               db 0            ; 13h: KIND_*
info_vector             db 0            ; 14h
info_critical_error     db 0            ; 15h: DI's low byte at INT 24h
info_critical_error_new db 0            ; 16h: set with it, cleared by the program
                        db 0
info_regs:                              ; 18h: RealRegisters
        times REGS_SIZE db 0
                        dw 0
info_rm_reflect         dw rm_reflect   ; 4Ch
info_irq_vector         db 0            ; 4Eh: the hardware interrupt in service
                        db 0
info_old_break_key      dd 0            ; 50h: INT 1Bh as the loader found it
info_environment        dw 0            ; 54h: PSP 2Ch before any switch
info_call_count         db 0            ; 56h: of KIND_CALLS
                        db 0
info_calls:                             ; 58h: CALLS_MAX RealRegisters
        times CALLS_MAX * REGS_STRIDE db 0
R_EDI   equ info_regs + 00h
R_ESI   equ info_regs + 04h
R_EBP   equ info_regs + 08h
R_EBX   equ info_regs + 10h
R_EDX   equ info_regs + 14h
R_ECX   equ info_regs + 18h
R_EAX   equ info_regs + 1Ch
R_FLAGS equ info_regs + 20h
R_ES    equ info_regs + 22h
R_DS    equ info_regs + 24h
R_FS    equ info_regs + 26h
R_GS    equ info_regs + 28h

; ---------------------------------------------------------------------------
; Data

        align   4
xms_entry       dd 0
target          dd 0
pm_entry        dd 0
                dw CODE32
pm_resume_pointer:
pm_resume       dd 0
                dw CODE32
stubs           dd 0
pm_irq_resume_pointer:
pm_irq_resume   dd 0
                dw CODE32
irq_target      dd 0
image_memory    dd 0
dpmi_entry      dd 0
dpmi_pm_entry   dd 0
                dw 0
dpmi_free_info  times 48 db 0
dpmi_regs       times 32h db 0
dpmi_code       dw 0
dpmi_data       dw 0
dpmi_low        dw 0
dpmi_dpl        db 0
                db 0
xms_handle      dw 0
arena_kb        dw 0
arena_segment   dw 0
xms_locked      db 0
a20_on          db 0
a20_by_loader   db 0
vcpi_arena_mapped db 0
                db 0
vcpi_arena_table_count dw 0
vcpi_tables_segment dw 0
vcpi_entry      dd 0            ; the server's protected-mode entry
                dw VCPI_CODE
vcpi_switch_linear dd 0
; What DE0Ch loads: CR3, the linear addresses of GDTR and IDTR, LDTR, TR,
; and where protected mode begins.
        align   4
vcpi_switch:
        dd      0, 0, 0
        dw      0, TSS
        dd      0
        dw      CODE16
TSS_SIZE        equ 104
        align   4
tss:
        times   TSS_SIZE db 0

; The block move of INT 15h AH=87h: its own GDT, of which it fills in the
; code descriptors; source (the image where DOS loaded it) and destination
; (1 MB) are data descriptors of 64 KB.
        align   8
bios_move_gdt:
        times   16 db 0
bios_move_source:
        dw      0FFFFh, 0
        db      0, 93h, 0, 0
bios_move_dest:
        dw      0FFFFh, 0
        db      10h, 93h, 0, 0
        times   16 db 0

xms_move:
move_length             dd 0
move_source_handle      dw 0
move_source_offset      dd 0
move_dest_handle        dw 0
move_dest_offset        dd 0

        align   8
gdt:
        times   GDT_ENTRIES * 8 db 0
gdtr:
        dw      GDT_ENTRIES * 8 - 1
        dd      0
        align   4
rm_idtr:
        dw      3FFh
        dd      0
        align   4
pm_idtr:
        dw      IDT_ENTRIES * 8 - 1
        dd      0

IDT_ENTRIES     equ 78h
        align   8
idt:
        times   IDT_ENTRIES * 8 db 0

        align   16
transfer:
        times   TRANSFER_SIZE db 0
rm_stack:
        times   RM_STACK_SIZE db 0
rm_stack_top:

        align   16
loader_end:

; The 32-bit image: copied to its arena, after which this memory is DOS's.
image:
        incbin  IMAGE
image_end:
image_size      equ image_end - image

file_size       equ 32 + (image_end - load_start)
