#pragma once
// The user's own account record, kept in the identity file.
#include <memory>
#include <string>

#include "crypto/Keys.h"
#include "foundation/objStream.h"

class TUser : public TObject {
    TQ_CLASS(TUser, TObject)
public:
    static constexpr int32_t CurrentVersion = 7;

    // Every field at its default: strings empty, no key, ValidateFriends true.
    TUser() = default;

    std::string UserID;
    std::string FullName;
    std::unique_ptr<TKey> Key;  // the user's RSA key pair; nil until made or loaded
    bool ValidateFriends = true;
    bool PublishID = false;
    std::string EmailAddress;
    std::string Persona;
    std::string VQuestion;  // verification question of the account
    std::string VAnswer;

    // Needs a TWispStreamer (the key holds big integers). Fields missing from an
    // older stream, or from a stream whose version is below 1, take their defaults.
    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
};
