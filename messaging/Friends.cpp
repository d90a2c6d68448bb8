/*
 * Streams and orders the records about other people: friends with their public key, presence
 * entries, presence with details, and the rows of people and forum searches. Each LoadGuts resets
 * its fields and reads only what its stream's version carries. Friend and presence records compare
 * and hash by ID alone, so they can be found by ID in sorted and hashed collections.
 */
#include "messaging/Friends.h"

#include "crypto/WispStreamer.h"

TCompareResult CompareIDs(const std::string& a, const std::string& b) {
    // Case-sensitive: "B" sorts before "a", because uppercase ASCII letters have lower codes.
    const int c = a.compare(b);  // bytes as unsigned characters
    if (c < 0) return TCompareResult::Less;
    if (c > 0) return TCompareResult::Greater;
    return TCompareResult::Equal;
}

// ---- TFriend

std::unique_ptr<TFriend> TFriend::CreateWith(const std::string& ID, const TKeyPart* PublicKey,
                                             const std::string& DisplayName, const std::string& FullName,
                                             const std::string& EmailAddress, const std::string& Persona) {
    auto f = std::make_unique<TFriend>();
    f->ID = ID;
    // Cloned through a TWispStreamer, the kind of streamer the key part needs.
    f->PublicKey = CloneObjectAs<TKeyPart, TWispStreamer>(PublicKey);
    f->DisplayName = DisplayName.empty() ? ID : DisplayName;
    f->FullName = FullName;
    f->EmailAddress = EmailAddress;
    f->Persona = Persona;
    return f;
}

void TFriend::SaveGuts(TStreamer& streamer) const {
    // The full name is written before the display name, and LoadGuts reads them in that order.
    TWispStreamer& s = AsWispStreamer(streamer);
    s.WriteVersion(CurrentVersion);
    s.WriteString(ID);
    s.WriteString(FullName);
    s.WriteString(DisplayName);
    s.WriteObject(PublicKey.get());
    s.WriteString(EmailAddress);
    s.WriteString(Persona);
}

void TFriend::LoadGuts(TStreamer& streamer) {
    TWispStreamer& s = AsWispStreamer(streamer);
    ID.clear();
    FullName.clear();
    DisplayName.clear();
    PublicKey.reset();
    EmailAddress.clear();
    Persona.clear();
    // A loaded friend is offline until the user interface sets its state.
    State = psOffline;

    const int32_t version = s.GetVersion();
    if (version < 1) return;
    ID = s.ReadString();
    FullName = s.ReadString();
    DisplayName = s.ReadString();
    PublicKey = s.ReadObjectAs<TKeyPart>();
    // Version 2 added the email address and version 3 the persona; a version-1 friend loads with
    // both empty.
    if (version >= 2) EmailAddress = s.ReadString();
    if (version >= 3) Persona = s.ReadString();
}

TCompareResult TFriend::Compare(const TObject& other) const {
    return CompareIDs(ID, CompareOperand<TFriend>(other).ID);
}

// Hashed on ID alone, just as Compare orders by ID alone, so friends that compare Equal also hash
// alike.
int32_t TFriend::Hash() const {
    return static_cast<int32_t>(NameHash(ID));
}

// ---- TFriendState

void TFriendState::SaveGuts(TStreamer& s) const {
    s.WriteVersion(CurrentVersion);
    s.WriteString(ID);
    // Presence goes out as a small integer. Nothing here keeps it in 0..3; ClampPresence maps
    // received values onto the named ones.
    s.WriteSmallInt(State);
}

void TFriendState::LoadGuts(TStreamer& s) {
    ID.clear();
    State = psOffline;
    if (s.GetVersion() < 1) return;
    ID = s.ReadString();
    // The value is taken as read, not clamped.
    State = s.ReadSmallInt();
}

TCompareResult TFriendState::Compare(const TObject& other) const {
    return CompareIDs(ID, CompareOperand<TFriendState>(other).ID);
}

int32_t TFriendState::Hash() const {
    return static_cast<int32_t>(NameHash(ID));
}

// ---- TFriendDetails

void TFriendDetails::SaveGuts(TStreamer& s) const {
    // The base's ID and presence go first under TFriendState's version, then these fields under
    // TFriendDetails' own.
    TFriendState::SaveGuts(s);
    s.WriteVersion(CurrentVersion);
    s.WriteString(EmailAddress);
    s.WriteString(FullName);
    s.WriteString(Persona);
}

void TFriendDetails::LoadGuts(TStreamer& s) {
    TFriendState::LoadGuts(s);
    EmailAddress.clear();
    FullName.clear();
    Persona.clear();
    const int32_t version = s.GetVersion();
    if (version < 1) return;
    EmailAddress = s.ReadString();
    FullName = s.ReadString();
    // A version-1 details record has no persona.
    if (version >= 2) Persona = s.ReadString();
}

// ---- search rows

void TFriendSearch::SaveGuts(TStreamer& s) const {
    s.WriteVersion(CurrentVersion);
    s.WriteString(ID);
    s.WriteString(FullName);
    s.WriteString(EmailAddress);
}

void TFriendSearch::LoadGuts(TStreamer& s) {
    ID.clear();
    FullName.clear();
    EmailAddress.clear();
    if (s.GetVersion() < 1) return;
    ID = s.ReadString();
    FullName = s.ReadString();
    EmailAddress = s.ReadString();
}

void TForumsSearch::SaveGuts(TStreamer& s) const {
    s.WriteVersion(CurrentVersion);
    s.WriteString(Title);
    s.WriteString(Description);
    s.WriteInteger(Chatters);
}

void TForumsSearch::LoadGuts(TStreamer& s) {
    Title.clear();
    Description.clear();
    Chatters = 0;
    if (s.GetVersion() < 1) return;
    Title = s.ReadString();
    Description = s.ReadString();
    Chatters = s.ReadInteger();
}
