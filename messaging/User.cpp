#include "messaging/User.h"

#include "crypto/WispStreamer.h"

void TUser::SaveGuts(TStreamer& streamer) const {
    TWispStreamer& s = AsWispStreamer(streamer);
    s.WriteVersion(CurrentVersion);
    s.WriteString(UserID);
    s.WriteString(FullName);
    s.WriteObject(Key.get());
    s.WriteBoolean(ValidateFriends);
    s.WriteBoolean(PublishID);
    s.WriteString(EmailAddress);
    s.WriteString(Persona);
    s.WriteString(VQuestion);
    s.WriteString(VAnswer);
}

void TUser::LoadGuts(TStreamer& streamer) {
    TWispStreamer& s = AsWispStreamer(streamer);
    // A bare object has zero fields; the defaults are set here so that a stream of
    // any version, 0 included, reads as the constructor would have made it.
    UserID.clear();
    FullName.clear();
    Key.reset();
    ValidateFriends = true;
    PublishID = false;
    EmailAddress.clear();
    Persona.clear();
    VQuestion.clear();
    VAnswer.clear();

    const int32_t version = s.GetVersion();
    if (version < 1) return;
    UserID = s.ReadString();
    FullName = s.ReadString();
    Key = s.ReadObjectAs<TKey>();
    if (version >= 2) {
        ValidateFriends = s.ReadBoolean();
        PublishID = s.ReadBoolean();
    }
    if (version >= 3) EmailAddress = s.ReadString();
    if (version >= 6) Persona = s.ReadString();
    if (version >= 7) {
        VQuestion = s.ReadString();
        VAnswer = s.ReadString();
    }
}
