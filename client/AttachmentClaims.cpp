/*
 * Counts, per file name, how many claims hold each attachment copy. NewCopy raises a name's count
 * under the registry mutex, and Release lowers it and drops the entry at zero. A freeze takes the
 * same mutex, so Holds reads counts that cannot change meanwhile.
 */
#include "client/AttachmentClaims.h"

#include <filesystem>

#include "messaging/AttachmentArchive.h"
#include "platform/Exception.h"

std::shared_ptr<TAttachmentClaims> TAttachmentClaims::Create() {
    // Built with new because the constructor is private, out of make_shared's reach; NewClaim's
    // shared_from_this needs this shared owner.
    return std::shared_ptr<TAttachmentClaims>(new TAttachmentClaims());
}

TAttachmentClaims::TClaim TAttachmentClaims::NewClaim() {
    TClaim claim;
    claim.owner_ = shared_from_this();
    return claim;
}

TAttachmentClaims::TClaim::TClaim(TClaim&& Other) noexcept
    : owner_(std::move(Other.owner_)), names_(std::move(Other.names_)) {
    Other.names_.clear();
}

TAttachmentClaims::TClaim& TAttachmentClaims::TClaim::operator=(TClaim&& Other) noexcept {
    if (this != &Other) {
        Release();
        owner_ = std::move(Other.owner_);
        names_ = std::move(Other.names_);
        Other.names_.clear();
    }
    return *this;
}

TAttachmentClaims::TClaim::~TClaim() {
    Release();
}

std::string TAttachmentClaims::TClaim::NewCopy(const std::string& Folder) {
    if (!owner_) throw EInOutError("An attachment copy was made for a claim of no registry");
    std::lock_guard lock(owner_->mutex_);
    // Reserved before the file exists, so the push_back after the count is raised cannot throw and
    // leave a counted name that no claim releases.
    names_.reserve(names_.size() + 1);
    std::string copy = NewAttachmentCopy(Folder);
    std::string name = std::filesystem::path(copy).filename().string();
    ++owner_->held_[name];
    names_.push_back(std::move(name));
    return copy;
}

void TAttachmentClaims::TClaim::Release() noexcept {
    if (!owner_ || names_.empty()) return;
    std::lock_guard lock(owner_->mutex_);
    for (const std::string& name : names_) {
        const auto it = owner_->held_.find(name);
        if (it != owner_->held_.end() && --it->second <= 0) owner_->held_.erase(it);
    }
    names_.clear();
}

bool TAttachmentClaims::TFreeze::Holds(const std::string& FileName) const {
    return owner_->held_.count(FileName) != 0;
}
