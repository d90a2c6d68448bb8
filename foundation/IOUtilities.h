#pragma once
// Free functions over files and folders that the whole system shares: temporary and
// unique file names, file sizes, emptying a folder, a checked move, whole-file read
// and write, and the text of the last system error.
//
// Folder names end with "/", as the system's folders do; where a function builds a
// name it appends to the folder as given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"
#include "platform/Files.h"

// The system's temporary folder (TMPDIR, else /tmp), ending with "/".
std::string GetTempDir();

// The folder name ending with "/"; an empty name (the current folder) stays empty.
std::string FolderWithSlash(std::string folder);

// Creates a new empty file, readable by the user only, in the folder (the temporary
// folder when empty) with a name that starts with the prefix and ends in ".tmp", and
// returns its full name. The name is chosen and the file created together, so no
// other process can take or plant it in between. Failures raise EOSError.
std::string MakeTempFileName(const std::string& folder, const std::string& prefix);

// Folder (the temporary folder when empty) + prefix + a number written as at least five
// lower-case hexadecimal digits + extension, for a name that did not exist. The first
// number is drawn at random from 0 to 0xFFFFF; each name that exists is followed by the
// next number up. The file is created empty (readable by the user only) in the same
// operation that finds the name free, so two threads or processes never get the same name;
// the caller overwrites it. Failures other than an existing name raise EOSError.
std::string MakeUniqueFileName(const std::string& folder, const std::string& prefix,
                               const std::string& extension);
// The same, counting up from firstNumber.
std::string MakeUniqueFileName(const std::string& folder, const std::string& prefix,
                               const std::string& extension, uint64_t firstNumber);

// The size of a regular file that can be opened for reading; anything else raises
// EFOpenError with the text "Cannot open " followed by the name.
int64_t GetFileSize64(const std::string& fileName);

// Deletes every entry of the folder that is not a folder (a symbolic link is deleted,
// never followed). Sub-folders and entries that cannot be deleted stay; nothing is
// reported, and a missing folder is no error.
void EmptyDirectory(const std::string& folder);

// Creates the folder and any folders above it that are missing. A folder that exists
// already is no error; anything else in the way, or a folder that cannot be created,
// raises EOSError "Cannot create the folder ...".
void ForceDirectories(const std::string& folder);

// ForceDirectories, and the folder itself (made now or earlier) readable by the
// user only.
void ForcePrivateDirectory(const std::string& folder);

// What a job is about to write into a folder.
struct TRoomNeed {
    std::string Folder;
    uint64_t Bytes = 0;
};
struct TRoomShortage {
    std::string Folder;
    uint64_t Needed = 0;     // what the needs of the folders on its file system add up to
    uint64_t Available = 0;  // what that file system has free
};
// The first folder of the list whose file system cannot take all that the
// needs of the folders on it add up to, and a byte more; nothing when each can.
// A folder whose room cannot be told is taken to have it: the writes will tell.
std::optional<TRoomShortage> FolderWithoutRoom(const std::vector<TRoomNeed>& needs);

// Removes the files it holds when it goes out of scope, whatever happened:
// intermediates of a job, and its results until the job has succeeded.
class TTempFiles {
public:
    TTempFiles() = default;
    TTempFiles(const TTempFiles&) = delete;
    TTempFiles& operator=(const TTempFiles&) = delete;
    ~TTempFiles();
    // Holds the file; returns its name.
    std::string Add(std::string name);
    // Deletes a file now; a missing file or a failure is ignored.
    static void Remove(const std::string& name);
    // The files are to stay.
    void Release() { names_.clear(); }

private:
    std::vector<std::string> names_;
};

// Moves or renames a file or a folder. An existing target is never replaced: that, like
// any other failure, raises EOSError. A file may move to another file system (copied,
// flushed, then the original deleted); a folder may not.
void MoveFileChecked(const std::string& oldName, const std::string& newName);

// The whole content of a regular file. A file that cannot be opened raises EFOpenError
// ("Cannot open " + name); one whose content cannot be read in full raises EReadError.
std::vector<uint8_t> ReadFileToBuffer(const std::string& fileName);

// Replaces the file's content with the buffer, atomically (see plat::TAtomicFile):
// a failure leaves the old file as it was and raises. A file created anew gets the
// permissions given, less the process's umask.
void WriteBufferToFile(const std::string& fileName, const void* buffer, size_t size,
                       unsigned permissions = 0666);
void WriteBufferToFile(const std::string& fileName, const std::vector<uint8_t>& buffer,
                       unsigned permissions = 0666);

// The system's text for the calling thread's last error (errno); empty when the system
// has none for it.
std::string GetLastErrorText();
// The system's text for an error number; empty when it has none.
std::string SysErrorMessage(int errorCode);
