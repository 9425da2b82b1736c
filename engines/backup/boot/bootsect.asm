; Boot sector written to the floppies kessave formats. It looks for the
; two system files at the head of the root directory, loads the first one
; and runs it; a data disk (every backup disk) says so and reboots on a key.
;
; Layout: 0-2 jump, 3-10 OEM name, 11-27 parameter block, 28-61 the
; extended block (hidden sectors, signature 29h, serial, label, "FAT12")
; that disk checkers expect, code from 62, 509 drive number, 510-511
; signature. The loader's own variables and read retries follow its code.

        bits 16
        org 7C00h

        jmp short start
        nop
oem:            db "KESWRITE"
bytes_per_sec:  dw 512
sec_per_clus:   db 1
reserved:       dw 1
fat_count:      db 2
root_entries:   dw 224
total_secs:     dw 2880
media:          db 0F0h
sec_per_fat:    dw 9
sec_per_track:  dw 18
heads:          dw 2
hidden:         dd 0                ; 28-31
big_total:      dd 0                ; 32-35
bios_unit:      db 0                ; 36
                db 0                ; 37
ext_signature:  db 29h              ; 38
serial:         dd 0                ; 39-42, set per disk
label:          db "NO NAME    "    ; 43-53
fs_type:        db "FAT12   "       ; 54-61

LOAD_SEG        equ 0070h
DIR_BUF         equ 0500h

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 7C00h
        sti
        cld
        mov [drive], dl

        ; first root sector = reserved + FATs * sectors per FAT
        mov al, [fat_count]
        cbw
        mul word [sec_per_fat]
        add ax, [reserved]
        mov [root_sec], ax
        ; first data sector = first root sector + root entries / 16
        mov bx, [root_entries]
        mov cl, 4
        shr bx, cl
        add ax, bx
        mov [data_sec], ax

        mov ax, [root_sec]
        mov bx, DIR_BUF
        call read_sector

        mov si, sys1
        mov di, DIR_BUF
        mov cx, 11
        repe cmpsb
        jne not_system
        mov si, sys2
        mov di, DIR_BUF + 32
        mov cx, 11
        repe cmpsb
        jne not_system

        ; Load the first system file, contiguous from its first cluster.
        mov ax, [DIR_BUF + 26]
        sub ax, 2
        mov bl, [sec_per_clus]
        xor bh, bh
        mul bx
        add ax, [data_sec]
        mov [cur_sec], ax
        mov ax, [DIR_BUF + 28]
        mov dx, [DIR_BUF + 30]
        add ax, 511
        adc dx, 0
        mov cx, 512
        div cx
        cmp ax, 58                  ; what fits below the boot sector
        jbe .count_ok
        mov ax, 58
.count_ok:
        mov [to_load], ax
        mov ax, LOAD_SEG
        mov es, ax
        xor bx, bx
.next:
        cmp word [to_load], 0
        je .run
        mov ax, [cur_sec]
        call read_sector
        add bx, 512
        inc word [cur_sec]
        dec word [to_load]
        jmp .next
.run:
        mov dl, [drive]
        jmp LOAD_SEG:0

not_system:
        mov si, msg_nonsys
        call print
        xor ah, ah
        int 16h
        int 19h

; Reads logical sector AX into ES:BX; gives up after the retries.
read_sector:
        push ax
        push bx
        xor dx, dx
        div word [sec_per_track]
        inc dl
        mov cl, dl                  ; sector
        xor dx, dx
        div word [heads]
        mov dh, dl                  ; head
        mov ch, al                  ; cylinder
        mov dl, [drive]
        mov ax, 0201h
        int 13h
        pop bx
        pop ax
        jnc .done
        dec byte [retries]
        jz failure
        push ax
        xor ah, ah
        mov dl, [drive]
        int 13h
        pop ax
        jmp read_sector
.done:
        ret

failure:
        mov si, msg_fail
        call print
.halt:
        hlt
        jmp .halt

print:
        lodsb
        or al, al
        jz .done
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        jmp print
.done:
        ret

sys1:       db "IBMBIO  COM"
sys2:       db "IBMDOS  COM"
msg_nonsys: db 13, 10, "Non-System disk or disk error", 13, 10
            db "Replace and press any key when ready", 13, 10, 0
msg_fail:   db 13, 10, "Disk Boot Failure", 13, 10, 0
retries:    db 5

root_sec:   dw 0
data_sec:   dw 0
cur_sec:    dw 0
to_load:    dw 0

        times 509 - ($ - $$) db 0
drive:  db 0
        dw 0AA55h
