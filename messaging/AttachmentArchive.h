#pragma once
// The attachments of a letter travel as one archive file: the files in a tar
// archive, compressed ("!HZL", LZH) and enciphered whole under the transfer key.
// A recipient unpacks it into enciphered local copies, one per file.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/IOUtilities.h"
#include "messaging/Letter.h"
#include "platform/Exception.h"

// A file of this machine could not be written: a full disk, a folder that is
// missing or is no folder. Nothing is wrong with what was received; the same
// archive can be unpacked once the cause is put right.
class EAttachmentWriteError : public Exception {
public:
    using Exception::Exception;
    // "Cannot write \"Target\". " and the system's text for ErrorCode.
    EAttachmentWriteError(const std::string& Target, int ErrorCode);
    // The folder's file system has too little room: how much it takes, and
    // how much there is.
    explicit EAttachmentWriteError(const TRoomShortage& Shortage);
};

// Runs Write, which writes Target (a file, or new files in the folder Target).
// A failure of the file system there (creating, opening or writing a file,
// also the output of an expander or a decipherer) raises
// EAttachmentWriteError; any other failure goes on as it is.
void WriteLocally(const std::string& Target, const std::function<void()>& Write);

// Before an archive of ArchiveSize bytes is fetched into ArchiveFolder and
// unpacked through WorkFolder into AttachmentsFolder: each folder can be
// written now, and together they have room for the archive, its deciphered and
// expanded copies and the attachments' copies (the expanded size taken to be
// the archive's until it is known; unpacking checks again). Otherwise raises
// EAttachmentWriteError naming the first folder that cannot: with size 0, one
// that is missing, no folder, not writable or full.
void CheckRoomToFetch(const std::string& WorkFolder, const std::string& AttachmentsFolder,
                      const std::string& ArchiveFolder, int64_t ArchiveSize);

struct TAttachmentLimits {
    int64_t MaxArchiveSize = int64_t(4) * 1024 * 1024 * 1024;  // unpacked tar bytes
    int32_t MaxEntries = 10000;
};

// Builds the archive of the files named by the attachments' Path (each under its
// file-name part) in Folder and returns its name. The plain intermediates lie in
// WorkFolder (the system's temporary folder when empty) and are removed in every case.
// OnProgress, when given, is called after each block (at most 64 KiB) that any step
// writes; what it raises abandons the packing, no file of it left, and goes on as it is.
std::string PackAttachments(const TLinkedList& Attachments, const std::string& Folder, const std::string& Key,
                            const std::string& WorkFolder = "", const std::function<void()>& OnProgress = {});
// A new empty file for an enciphered attachment copy in Folder, "att" + at least
// five hexadecimal digits + ".dat", and its full name.
std::string NewAttachmentCopy(const std::string& Folder);
// Name (without a folder) has the form of those copies.
bool IsAttachmentCopyName(std::string_view Name);

// The files of an archive, each enciphered under Key into a new copy file of
// AttachmentsFolder (NewAttachmentCopy, or the file NewCopy makes there); one
// TAttachment per regular-file entry, named by the entry's file-name part. Nothing
// plain is left in WorkFolder; on failure no new file is left in AttachmentsFolder
// either. A folder that cannot take the files (too little space in WorkFolder among
// them) raises EAttachmentWriteError, and the archive is left as it was. An archive
// that announces more than its compressed body can expand to is bad, however little
// room there is: its size is never taken for a shortage here.
std::unique_ptr<TLinkedList> UnpackAttachments(const std::string& ArchiveFile, const std::string& Key,
                                               const std::string& WorkFolder,
                                               const std::string& AttachmentsFolder,
                                               const TAttachmentLimits& Limits = {},
                                               const std::function<std::string()>& NewCopy = {});
