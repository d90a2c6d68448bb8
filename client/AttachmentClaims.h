#pragma once
// The attachment copies of letters that are not in the message store yet: a
// received letter's from the moment its fetch makes them until the user
// interface has stored the letter (or dropped it), a sent letter's own copies
// while they are written. Whatever clears the copies no stored letter lists
// out of the Attachments folder spares these. A copy is claimed in the same
// step that creates it, under the lock the clearing holds, so no copy is ever
// seen unclaimed on its way in.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TAttachmentClaims : public std::enable_shared_from_this<TAttachmentClaims> {
public:
    static std::shared_ptr<TAttachmentClaims> Create();
    TAttachmentClaims(const TAttachmentClaims&) = delete;
    TAttachmentClaims& operator=(const TAttachmentClaims&) = delete;

    // The copies of one letter; released when the claim goes (or Release).
    // A claim keeps its registry alive: it may outlive the engine in a queue.
    class TClaim {
    public:
        TClaim() = default;
        TClaim(TClaim&& Other) noexcept;
        TClaim& operator=(TClaim&& Other) noexcept;
        ~TClaim();

        // A new empty copy file in Folder ("att?????.dat"), held by this claim
        // from the moment it exists. Raises on a claim of no registry.
        std::string NewCopy(const std::string& Folder);
        void Release() noexcept;
        bool Empty() const { return names_.empty(); }

    private:
        friend class TAttachmentClaims;
        std::shared_ptr<TAttachmentClaims> owner_;
        std::vector<std::string> names_;  // file names, without the folder
    };
    TClaim NewClaim();

    // While it lives no copy is claimed or released; Holds answers whether a
    // file name (without the folder) is claimed.
    class TFreeze {
    public:
        bool Holds(const std::string& FileName) const;

    private:
        friend class TAttachmentClaims;
        explicit TFreeze(const TAttachmentClaims& Owner) : owner_(&Owner), lock_(Owner.mutex_) {}
        const TAttachmentClaims* owner_;
        std::unique_lock<std::mutex> lock_;
    };
    TFreeze Freeze() const { return TFreeze(*this); }

private:
    TAttachmentClaims() = default;

    mutable std::mutex mutex_;
    std::map<std::string, int> held_;
};
