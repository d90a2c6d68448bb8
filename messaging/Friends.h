#pragma once
// Records that describe other people: a friend as the friends store keeps it, a
// friend's presence and details as the server reports them, and the rows of
// people and forum searches.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/Keys.h"
#include "foundation/objStream.h"

// Presence values: 0 offline, 1 online, 2 do not disturb, 3 away.
inline constexpr int16_t psOffline = 0;
inline constexpr int16_t psOnline = 1;
inline constexpr int16_t psDoNotDisturb = 2;
inline constexpr int16_t psAway = 3;

// A presence value the server sent, as one of the values named (0..3): the
// user interface indexes pictures by it. Any other value reads as online,
// since the server reports the user at all.
inline int16_t ClampPresence(int16_t state) {
    return state >= psOffline && state <= psAway ? state : psOnline;
}

// Ordinal, case-sensitive comparison of login IDs.
TCompareResult CompareIDs(const std::string& a, const std::string& b);

class TFriend : public TObject {
    TQ_CLASS(TFriend, TObject)
public:
    static constexpr int32_t CurrentVersion = 3;

    TFriend() = default;
    // Keeps a deep copy of the key part; an empty display name becomes the ID.
    static std::unique_ptr<TFriend> CreateWith(const std::string& ID, const TKeyPart* PublicKey,
                                               const std::string& DisplayName, const std::string& FullName,
                                               const std::string& EmailAddress, const std::string& Persona);

    std::string ID;
    std::string FullName;
    std::string DisplayName;              // the alias the user gave
    std::unique_ptr<TKeyPart> PublicKey;  // nil when unknown: such a friend cannot be written to
    std::string EmailAddress;
    std::string Persona;
    int16_t State = psOffline;  // presence, set by the user interface; not streamed

    // Needs a TWispStreamer (the key holds big integers).
    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
    // By ID.
    TCompareResult Compare(const TObject& other) const override;
    int32_t Hash() const override;
};

class TFriendState : public TObject {
    TQ_CLASS(TFriendState, TObject)
public:
    static constexpr int32_t CurrentVersion = 2;

    TFriendState() = default;
    TFriendState(const std::string& ID, int16_t State) : ID(ID), State(State) {}

    std::string ID;
    int16_t State = psOffline;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
    // By ID.
    TCompareResult Compare(const TObject& other) const override;
    int32_t Hash() const override;
};

class TFriendDetails : public TFriendState {
    TQ_CLASS(TFriendDetails, TFriendState)
public:
    static constexpr int32_t CurrentVersion = 2;

    TFriendDetails() = default;
    TFriendDetails(const std::string& ID, const std::string& EmailAddress, const std::string& FullName,
                   const std::string& Persona, int16_t State)
        : TFriendState(ID, State), EmailAddress(EmailAddress), FullName(FullName), Persona(Persona) {}

    std::string EmailAddress;
    std::string FullName;
    std::string Persona;

    // The presence part first, then these fields under their own version.
    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
};

class TFriendSearch : public TObject {
    TQ_CLASS(TFriendSearch, TObject)
public:
    static constexpr int32_t CurrentVersion = 1;

    TFriendSearch() = default;
    TFriendSearch(const std::string& ID, const std::string& FullName, const std::string& EmailAddress)
        : ID(ID), FullName(FullName), EmailAddress(EmailAddress) {}

    std::string ID;
    std::string FullName;
    std::string EmailAddress;

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
};

class TForumsSearch : public TObject {
    TQ_CLASS(TForumsSearch, TObject)
public:
    static constexpr int32_t CurrentVersion = 1;

    TForumsSearch() = default;
    TForumsSearch(const std::string& Title, const std::string& Description, int32_t Chatters)
        : Title(Title), Description(Description), Chatters(Chatters) {}

    std::string Title;
    std::string Description;
    int32_t Chatters = 0;  // people in the forum

    void SaveGuts(TStreamer& streamer) const override;
    void LoadGuts(TStreamer& streamer) override;
};
