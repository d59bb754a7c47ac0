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
; header that image.ld and modes.asm lay out (IMAGE_* in definitions.inc).
;
; One file of this directory for each concern, put together here in the
; order of the load module: its definitions, the EXE header, the start
; and the choice of mode, the arena in extended memory, the A20 line, the
; arena in conventional memory, the descriptor tables, the real-mode
; service of raw mode, VCPI, DPMI, the break and critical-error handlers,
; and the data; then the image.

        cpu     8086
        bits    16

%include "definitions.inc"
%include "header.inc"
%include "start.inc"
%include "arena.inc"
%include "a20.inc"
%include "conventional.inc"
%include "tables.inc"
%include "real_mode.inc"
%include "vcpi.inc"
%include "dpmi.inc"
%include "breaks.inc"
%include "data.inc"

; The 32-bit image: copied to its arena, after which this memory is DOS's.
image:
        incbin  IMAGE
image_end:
image_size      equ image_end - image

file_size       equ 32 + (image_end - load_start)
