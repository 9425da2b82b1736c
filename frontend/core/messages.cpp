/*
 * Holds the Message Center texts, one for each number from 0 down to -49, stored at index -number
 * in a table built on first use. message_text fills in the number where a text holds %d.
 * show_message passes a number and a button mask to the MessageCenter function installed by the
 * drawing side, and turns an answer naming a disabled button into Continue. Critical-error codes
 * and the final out-of-memory window have texts of their own.
 */
#include "frontend/core/messages.h"

#include <array>
#include <cstdio>
#include <utility>

namespace fe {
namespace {

// Shared by messages -2 and -16.
constexpr const char* kOutOfMemory =
    "Kestrix has used up all of the available memory and cannot go on with this request. "
    "Exit Kestrix and free memory by removing TSRs and/or drivers that are not needed, "
    "then start Kestrix again.";

// Shared by -25 and -27; message_text replaces the %d with the message number.
constexpr const char* kInternalEngineError =
    "An internal error has occurred in a Kestrix backup/restore engine. This is a design flaw "
    "of the engine and not a fault of your system. Please report it, and try the request "
    "again with another set of options. Error %d";

// Appended to the texts of -17 and -22.
constexpr const char* kInternalAdvice =
    " Re-boot your computer and try the request again. If the error occurs again, re-install "
    "Kestrix from its distribution floppies.";

// Shared by -28 and -35.
constexpr const char* kBackupDone = "Kestrix has successfully performed the Backup requested.";

// Index = -number.
const std::array<std::string, 50>& table() {
    // Built once by an immediately invoked lambda; std::string entries allow texts joined at run
    // time, as with kInternalAdvice.
    static const std::array<std::string, 50> t = [] {
        std::array<std::string, 50> m;
        // Index 0 holds message 0, the no-error text.
        m[0] = "No known errors have occurred.";
        m[1] = "Maximum Directories exceeded. Kestrix handles at most 1024 directories (or "
               "include/exclude lines) at a time. Limit the range by starting farther down the "
               "directory tree, or use the 1024 provided.";
        m[2] = kOutOfMemory;
        m[3] = "The file specified cannot be found in the current path or in the path of "
               "Kestrix's program directory. Check the file name and the path and try again.";
        m[4] = "The file specified is not in the Kestrix Command File Format.";
        m[5] = "No file extensions are allowed. Kestrix is defaulting to .KSX.";
        m[6] = "This option is not available for Media types of DOS.";
        m[7] = "This option is not available for Floppy Disks. All Floppy Disks (Not selected as "
               "DOS drives) always delete all files on the target.";
        m[8] = "The current file exists. Do you wish to overwrite the existing file?  CONTINUE will "
               "overwrite the file. CANCEL REQUEST will abandon the request.";
        m[9] = "Kestrix could not create or write the file. Check that the disk has enough free "
               "space, that the drive is ready, and that the file name and path are valid.";
        m[10] = "Kestrix allows you to specify a backup directory for DOS media types. You have "
                "specified a backup directory on a Floppy media.";
        m[11] = "The characters entered do not represent a valid drive string. Please enter a single "
                "drive letter. You need not enter a colon.";
        m[12] = "Kestrix's backup engine (KESSAVE.EXE) cannot be found on your hard drive. It should "
                "be either in the path of KESTRIX.EXE or in your DOS path.";
        m[13] = "The program that starts the Kestrix engines (KESHAND.COM) cannot be found on your "
                "hard drive. It should be either in the directory of KESTRIX.EXE or in your DOS path.";
        m[14] = "The backup or restore was aborted because of a media error. Correct the media "
                "problem and try again.";
        m[15] = "Kestrix only allows 100 EXCLUDE definitions. Delete  or recombine or run two or more "
                "backup and restores. ";
        m[16] = kOutOfMemory;
        m[17] = std::string("Internal Error # 17 has occurred.") + kInternalAdvice;
        m[18] = "Kestrix cannot open any files on the target drive. Check that you have write "
                "privileges on a network drive, that the disk is not write protected and that the "
                "media is sound. On a DOS drive the backup directory may not exist: create it and "
                "try again.";
        m[19] = "While writing to a floppy, the backup wrote track 0 of a disk once and now cannot "
                "write it again. The whole backup must be redone with another floppy.";
        m[20] = "You are writing to a floppy or drive of a density that this machine does not allow. "
                "Set the media type again, or use DOS media for this drive.";
        m[21] = "You are attempting to restore data from a floppy that does not have any backup sets "
                "on it. Find the correct floppy and try again. ";
        m[22] = std::string("Internal Error # 19 has occurred.") + kInternalAdvice;
        m[23] = "Kestrix's restore engine (KESLOAD.EXE) cannot be found on your hard drive. It should "
                "be either in the path of KESTRIX.EXE or in your DOS path.";
        m[24] = "There is not enough space on the hard disk for a complete restore. As many files as "
                "possible were restored. Free space on the hard disk before proceeding.";
        m[25] = kInternalEngineError;
        m[26] = "No files matched those specified in the backup set. Re-examine the include/exclude "
                "list, or use Display Backup Set to see what the backup set holds.";
        m[27] = kInternalEngineError;
        m[28] = kBackupDone;
        m[29] = "An EXCLUDE line may name a file without a drive and a path, or with both a "
                "drive and a path, but not with only one of them.";
        m[30] = "Kestrix keeps its colours in the file BBCOLOR.DAT in the directory of KESTRIX.EXE "
                "and could not open it. Perhaps the file or the directory is read-only.";
        m[31] = "In order to use a previous definition of INCLUDEs and EXCLUDES, the definition "
                "cannot contain:\r\n"
                "  -  INCLUDE ALL file specifications\r\n"
                "  -  include SUBDIRectories specifications\r\n"
                "  -  multiple drives\r\n"
                "  -  partial wild card specifications.\r\n"
                " Kestrix is defaulting to the edit file list mode. ";
        m[32] = "WARNING\r\n\nThe delete option on DOS media deletes all files in the directories "
                "where the backup is written. Be sure that this is what you want, especially when "
                "the target is a network drive, a tape or another hard disk.";
        m[33] = "The request to access a disk file has been canceled by the user. Kestrix will return "
                "to the previous screen.";
        m[34] = "The archive bit cannot be cleared in a DIFFERENTIAL backup: it must stay unchanged, "
                "or the backup becomes an INCREMENTAL one. Perform an INCREMENTAL backup instead.";
        m[35] = kBackupDone;
        m[36] = "Kestrix has successfully performed the Restore requested.";
        m[37] = "Kestrix cannot write to the DOS media disk. Check that it is not write protected, or "
                "try another disk.";
        m[38] = "The root directory of the current drive is the backup destination and deleting all "
                "of its files was chosen. Exit Kestrix, change the current drive and try again.";
        m[39] = "Changes have been made to the configuration file without saving the changes. Kestrix "
                "will automatically save these changes if you select CONTINUE. If you select EXIT "
                "PROGRAM, your changes will not be saved.";
        m[40] = "The backup was only partially successful: errors occurred because the same drive was "
                "accessed with different drive letters.";
        m[41] = "The restore was only partially successful: errors occurred because the same drive was "
                "accessed with different drive letters.";
        m[42] = "The target must be a valid DOS drive, usually A to E unless LASTDRIVE in CONFIG.SYS "
                "is set higher.";
        m[43] = "Directory names must begin with a \\ and cannot contain control characters, : . ; , "
                "= + <TAB> <SPACE> < > | / \" [ ]. Re-enter the drive and directory. ";
        m[44] = "DOS allows more drive letters than exist on this system. The drive given is not valid "
                "on this system. Check and correct the drive letter.";
        m[45] = "Currently, there are no backup sets on the target drive you specified. Check the target "
                "drive letter and check the drive media to verify that you have a backup set "
                "on the disk.";
        m[46] = "Kestrix is about to exit. Select EXIT PROGRAM if that is what you want to do. Select "
                "CANCEL REQUEST if you do NOT want to exit.  Selecting CONTINUE is the same as EXIT "
                "PROGRAM.";
        m[47] = "The engines back up at most 500 directories at a time. Split the backup into two "
                "sessions.";
        m[48] = "Kestrix has performed the Backup requested, but some files could not be backed up. "
                "They are not in the backup set. Check the list shown during the backup and back "
                "them up again.";
        m[49] = "Kestrix has performed the Restore requested, but some files could not be restored "
                "or differ from the backup. Check the list shown during the restore and try those "
                "files again.";
        return m;
    }();
    return t;
}

// A function-local static that stays empty until set_message_center is called; show_message checks
// for that.
MessageCenter& center() {
    static MessageCenter mc;
    return mc;
}

} // namespace

// Positive numbers and numbers below kLowestMessage fall back to msg_engine_internal, so every int
// gets a text.
std::string_view message_format(int number) {
    if (number > 0 || number < kLowestMessage)
        number = msg_engine_internal;
    // Negating gives the index: -45 reads m[45], the no-backup-sets text.
    return table()[static_cast<std::size_t>(-number)];
}

// The %d is filled with the number as passed, not with the fallback, so an out-of-range number
// still shows itself in a text holding %d. For example, -25 ends with "Error -25".
std::string message_text(int number) {
    std::string_view f = message_format(number);
    std::string out;
    // Only "%d" occurs; expand it by hand rather than hand a table text to printf.
    for (std::size_t i = 0; i < f.size(); ++i) {
        // A "%" not followed by "d", or at the very end, is copied unchanged.
        if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == 'd') {
            out += std::to_string(number);
            ++i;
        } else {
            out += f[i];
        }
    }
    return out;
}

// Replaces any earlier center; an empty function switches the windows off again.
void set_message_center(MessageCenter mc) { center() = std::move(mc); }

int show_message(int number, int mask) {
    // Without a center, no window appears and callers go on as if Continue had been chosen.
    if (!center())
        return kAnswerContinue;
    // For example, a Cancel answer to a Continue-only mask comes back as Continue.
    int answer = center()(number, mask);
    // A disabled button cannot be the answer.
    if ((answer == kAnswerCancel && !cancel_enabled(mask)) || (answer == kAnswerExit && !exit_enabled(mask)))
        return kAnswerContinue;
    return answer;
}

std::string_view critical_error_text(int code) {
    static constexpr std::array<std::string_view, 16> texts{
        "Write protect error. Remove or move.",
        "Unknown disk drive.",
        "Drive not ready.",
        "Unknown command error.",
        "CRC data error.",
        "Bad drive request structure length.",
        "Disk seek error.",
        "Unknown disk format error.",
        "Disk sector not found.",
        "Printer out of paper.",
        "Unable to write data.",
        "Unable to read data.",
        "General hardware error.",
        "Unknown hardware error.",
        "Unknown hardware error.",
        "Invalid disk change.",
    };
    // Codes 0 to 15 index the list directly, so 2 gives "Drive not ready."; any other code,
    // negatives included, gives the general hardware error text.
    if (code < 0 || code > 15)
        return texts[12];
    return texts[static_cast<std::size_t>(code)];
}

// The text of the Out of Memory window; its last line asks for a key.
std::string_view out_of_memory_text() {
    return "Kestrix has run out of Memory.  Kestrix will now exit. In order to perform the action "
           "requested, free up additional memory by unloading drivers and/or TSRs before running "
           "Kestrix\r\n\n  Press any key to exit.";
}

} // namespace fe
