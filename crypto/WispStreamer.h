#pragma once
// The streamer of the messaging system: TStreamer plus big integers (the parts of
// RSA keys), enumerations as 32-bit integers and whole data files enciphered
// under a string key. Commands descend from it, so its additions are wire format
// as well as file format.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/BigInt.h"
#include "foundation/objStream.h"

// Not a data file, or a data file under another key: the deciphered image lacks the marker.
TQ_EXCEPTION(ENotADataFile, EStreamError);
// A data file that is damaged whatever the key, so never to be taken for a
// wrong one: its marker deciphered (the key is the file's) but what follows
// cannot be read, or it is too short to hold a marker at all. The text names
// the file.
TQ_EXCEPTION(EDataFileDamaged, EStreamError);
// Too short for the marker: empty, or cut.
TQ_EXCEPTION(EDataFileTooShort, EDataFileDamaged);

// The kind of a stored message, held in one byte; a stream may hold other values.
enum class TDispatchType : uint8_t {
    dtReceived = 0,  // a received letter
    dtSent = 1,      // the user's own sent copy
    dtUnused = 2,    // defined, never written
    dtChat = 3,      // a chat transcript
    dtMessageOfTheDay = 4,
    dtUnclassified = 5,
};

// What the signature check of a letter found, held in one byte; a stream may hold
// other values.
enum class TSignatureState : uint8_t {
    ssVerified = 0,
    ssNotAFriend = 1,  // the sender is not a friend
    ssBadSignature = 2,
    ssNoSignature = 3,
};

class TWispStreamer : public TStreamer {
    TQ_ABSTRACT_CLASS(TWispStreamer, TStreamer)
public:
    using TStreamer::TStreamer;

    // Digits a streamed big integer may have: 31,744 bits, far above any key size.
    static constexpr int64_t MaxHugeIntDigits = 1024;

    // "+" for non-negative, "-" for negative; on reading any byte but "+" is negative.
    void WriteSign(bool positive);
    bool ReadSign();

    // Sign, Int64 digit count, then the digits (base 2^31, least significant first)
    // as Int64 each. The empty value has no digits; zero has one zero digit.
    void WriteHugeInt(const TBigInt& value);
    TBigInt ReadHugeInt();

    // An enumeration's ordinal as an Int32.
    void WriteEnumR(uint8_t ordinal);

    // Int32 on the stream; reading keeps the low byte, whatever it holds: a newer
    // client's value is read, and the readers of the value treat it as "other".
    void WriteDispatchType(TDispatchType value);
    TDispatchType ReadDispatchType();
    void WriteSignatureState(TSignatureState value);
    TSignatureState ReadSignatureState();

    // Writes Obj as an encrypted data file: the saved-file image (marker, then the
    // object) enciphered whole by EncryptBuffer under Key, nothing else. The new
    // file is complete on disk before it replaces the old one, and is readable by
    // the user only.
    static void SaveDataFile(const std::string& FileName, const TObject* Obj, const std::string& Key);
    // SaveDataFile in two steps, for a file that must hold the object as it was at
    // one moment but be written only later: the enciphered image into Image (an
    // empty stream, made Wiped as it holds a secret), and then the image as the file.
    static void MakeDataFileImage(TMemoryStream& Image, const TObject* Obj, const std::string& Key);
    static void WriteDataFileImage(const std::string& FileName, TMemoryStream& Image);

    // Reads an encrypted data file. A file that does not exist gives nil; one that
    // exists but cannot be read raises. A file shorter than the marker raises
    // EDataFileTooShort; a wrong key or a file that is not a data file,
    // ENotADataFile "Not a data file"; a file whose object, or T, cannot be
    // read behind a good marker, EDataFileDamaged.
    template <class T = TObject>
    static std::unique_ptr<T> LoadDataFile(const std::string& FileName, const std::string& Key) {
        auto obj = LoadDataFileOf(FileName, Key, T::StaticClass());
        if (!obj) return nullptr;
        T* typed = ObjectCast<T>(obj.get());
        if (!typed) throw Damaged(FileName, "it does not hold a " + std::string(T::StaticClass().Name));
        obj.release();
        return std::unique_ptr<T>(typed);
    }

    static std::unique_ptr<TObject> LoadDataFileOf(const std::string& FileName, const std::string& Key,
                                                   const TClass& expected);
    // The failure of a data file that is damaged: "<file>" is damaged: Cause,
    // the cause's bytes outside printable ASCII shown as "?" (it may quote
    // the garbage).
    static EDataFileDamaged Damaged(const std::string& FileName, const std::string& Cause);

private:
    // The ordinal as an Int32, after the given tag.
    void WriteOrdinal(char tag, uint8_t ordinal);
    uint8_t ReadEnumOrdinal();
};

// The streamer as a TWispStreamer, for records whose fields need its operations;
// raises EStreamError for a plain TStreamer.
TWispStreamer& AsWispStreamer(TStreamer& streamer);
