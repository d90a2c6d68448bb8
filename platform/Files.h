#pragma once
// The operating system's files for everything above platform/: what is under a
// name, new files whose name is taken in the same step that creates them, moves
// that never replace, whole-file reads, and rewrites that are never seen half
// done. Bytes of an open file go through TFileStream (Streams.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Descriptor.h"
#include "platform/Exception.h"

class TMemoryStream;

// A failed system call: the error number and its text, with what was being done.
class EOSError : public Exception {
public:
    EOSError(int errorCode, const std::string& action);
    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};

namespace plat {

// The system's text for an error number; empty when it has none.
std::string ErrorText(int errorCode);

struct TFileStatus {
    bool Exists = false;
    bool Regular = false;
    bool Directory = false;
    bool SymbolicLink = false;  // seen only when links are not followed
    int64_t Size = 0;
    int64_t ModifiedSeconds = 0;  // since 1970-01-01 00:00 UTC
    uint64_t Device = 0;
    uint64_t Inode = 0;

    bool SameFileAs(const TFileStatus& other) const {
        return Exists && other.Exists && Device == other.Device && Inode == other.Inode;
    }
};

// What is under the name; Exists is false when nothing is, or it cannot be looked at.
TFileStatus FileStatus(const std::string& name, bool followLinks = true);
// What an open descriptor refers to.
TFileStatus FileStatus(const Descriptor& fd);

// Creates an empty file, readable by the user only, named folder + prefix + six
// random characters + suffix, and returns the name; the name is chosen and taken
// in one step. Failures raise EOSError.
std::string CreateTempFile(const std::string& folder, const std::string& prefix, const std::string& suffix);
// Creates the file empty and readable by the user only; false when something
// already has the name. Other failures raise EOSError.
bool CreateNewFile(const std::string& name);
// Deletes a file (a symbolic link itself, never its target); false when it could not.
bool RemoveFile(const std::string& name) noexcept;
// Raises EOSError unless a file can be made and written in the folder now: it
// is there, is a folder, this process may write in it, and its file system
// takes a byte more. The file tried has no name, where the file system allows
// (else it is removed at once), so nothing is left behind.
void ProbeWritableFolder(const std::string& folder);

// Moves or renames a file or a folder; an existing target is never replaced. A file
// may move to another file system (copied, flushed, then the original deleted); a
// folder may not. Any failure raises EOSError.
void MoveFileNoReplace(const std::string& oldName, const std::string& newName);
// Renames a file over whatever holds the new name, in one step: the new name
// names the old file or the renamed one, never nothing. Both names lie on one
// file system. Failures raise EOSError.
void RenameOver(const std::string& oldName, const std::string& newName);

// Makes the entries of a folder (names created, renamed or removed in it) durable.
// A folder that cannot be opened or flushed raises EWriteError.
void SyncFolder(const std::string& folder);

// Reads the whole of a regular file into Target, replacing what it held. False,
// with Target untouched, when nothing exists under the name. A file that exists but
// cannot be opened, or is no regular file, raises EFOpenError ("Cannot open " + the
// name); one whose content cannot be read in full raises EReadError.
bool ReadWholeFile(const std::string& fileName, TMemoryStream& target);

// A file rewritten so that it is never seen truncated or half written: the content
// goes to a new hidden file in the same folder (created with the permissions given,
// less the umask; 0600 for files holding secrets), and Commit flushes it to the disk
// and renames it over the old file. Until then the old file is untouched; any failure,
// or destruction without Commit, removes the temporary file. A symbolic link at the
// name is replaced, not followed. Failing to create the temporary file raises
// EFCreateError, failing later EWriteError.
class TAtomicFile {
public:
    TAtomicFile(const std::string& fileName, unsigned permissions);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    void Write(const void* data, size_t size);
    void Commit();

private:
    [[noreturn]] void Fail(int errorCode);

    std::string fileName_;
    std::string folder_;
    std::string temp_;
    Descriptor fd_;
};

// The whole content in one TAtomicFile.
void WriteFileAtomic(const std::string& fileName, const void* data, size_t size, unsigned permissions);
void WriteFileAtomic(const std::string& fileName, std::string_view data, unsigned permissions);
// A copy of a regular file written through one TAtomicFile, replacing whatever
// had the target's name. A source that cannot be read raises EOSError.
void CopyFileAtomic(const std::string& source, const std::string& target, unsigned permissions);

}  // namespace plat
