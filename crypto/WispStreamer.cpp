/*
 * Adds to the base streamer the tagged encodings of signs, big integers and one-byte enumerations,
 * and the whole-file path of an enciphered data file. A big integer is written as tag F, a sign, a
 * 64-bit little-endian digit count, then each digit widened to 64 bits. Reading checks the tag,
 * bounds the count, and refuses any digit above 0x7FFFFFFF. Saving streams the marker and the
 * object into a wiped memory stream, enciphers it whole and writes it atomically. Loading reads
 * the file into one buffer, deciphers it in place, checks the marker and then reads the object,
 * turning later failures into EDataFileDamaged.
 */
#include "crypto/WispStreamer.h"

#include <string>
#include <vector>

#include "crypto/CryptUtils.h"
#include "platform/Files.h"
#include "platform/LittleEndian.h"
#include "platform/Streams.h"
#include "platform/Wipe.h"

namespace {

// What a reader says of a garbled object may quote its bytes; the user is
// shown printable text only.
std::string Printable(std::string Text) {
    // Every byte outside 0x20..0x7E, including each byte of a multi-byte UTF-8 character, becomes
    // '?': "a\x01b" gives "a?b".
    for (char& c : Text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return Text;
}

}  // namespace

TWispStreamer& AsWispStreamer(TStreamer& streamer) {
    auto* wisp = ObjectCast<TWispStreamer>(&streamer);
    // ObjectCast gives null for a streamer of another class; raising here stops a field from being
    // read in another format.
    if (!wisp) throw EStreamError("Big integers and enumerations need a TWispStreamer");
    return *wisp;
}

void TWispStreamer::WriteSign(bool positive) {
    WriteTag('S');
    const char sign = positive ? '+' : '-';
    WriteBuffer(&sign, 1);
}

bool TWispStreamer::ReadSign() {
    CheckTag('S', "Sign");
    char sign = 0;
    ReadBuffer(&sign, 1);
    return sign == '+';
}

void TWispStreamer::WriteHugeInt(const TBigInt& value) {
    WriteTag('F');
    WriteSign(!value.IsNegative());
    std::vector<uint32_t> digits = value.Digits();
    // One 8-byte word for the count, then one word per digit: a value of three digits takes 32
    // bytes after the sign.
    std::vector<uint8_t> bytes(8 * (digits.size() + 1));
    plat::PutLE(bytes.data(), static_cast<uint64_t>(digits.size()));
    for (size_t i = 0; i < digits.size(); ++i)
        plat::PutLE(bytes.data() + 8 * (i + 1), uint64_t{digits[i]});
    WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Both scratch buffers are wiped, as the digits may be parts of a key.
    plat::Wipe(digits.data(), digits.size() * sizeof(uint32_t));
    plat::Wipe(bytes.data(), bytes.size());
}

TBigInt TWispStreamer::ReadHugeInt() {
    CheckTag('F', "HugeInt");
    const bool positive = ReadSign();
    uint8_t word[8];
    ReadBuffer(word, 8);
    // The count is read signed, so a word with the top bit set comes out negative and fails the
    // first test below.
    const auto count = plat::GetLE<int64_t>(word);
    // The count comes from a file or a peer: bound it before making room.
    if (count < 0 || count > MaxHugeIntDigits || count > Remaining() / 8)
        throw EStreamError("Bad big integer: " + std::to_string(count) + " digits");
    // The product cannot overflow, since count is at most 1024 here; the Remaining() test also
    // refuses a count of 1000 when only 16 bytes are left, before anything is allocated.
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 8);
    ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    std::vector<uint32_t> digits(static_cast<size_t>(count));
    bool inRange = true;
    for (size_t i = 0; i < digits.size(); ++i) {
        const auto d = plat::GetLE<uint64_t>(bytes.data() + 8 * i);
        // inRange drops to false at the first digit that does not fit base 2^31, but the loop
        // still runs to the end, so both buffers are filled and wiped in every case.
        inRange = inRange && d <= 0x7FFFFFFF;
        digits[i] = static_cast<uint32_t>(d);
    }
    TBigInt value;
    if (inRange) value = TBigInt::FromDigits(!positive, digits);
    plat::Wipe(bytes.data(), bytes.size());
    plat::Wipe(digits.data(), digits.size() * sizeof(uint32_t));
    // The throw comes after the wipes, so a rejected value leaves no digits behind in the buffers.
    if (!inRange) throw EStreamError("Bad big integer: a digit out of range");
    return value;
}

// The ordinal is widened to 32 bits little-endian: ordinal 3 writes the bytes 03 00 00 00 after
// the tag.
void TWispStreamer::WriteOrdinal(char tag, uint8_t ordinal) {
    WriteTag(tag);
    uint8_t bytes[4];
    plat::PutLE(bytes, uint32_t{ordinal});
    WriteBuffer(bytes, 4);
}

void TWispStreamer::WriteEnumR(uint8_t ordinal) {
    WriteOrdinal('R', ordinal);
}

uint8_t TWispStreamer::ReadEnumOrdinal() {
    uint8_t bytes[4];
    ReadBuffer(bytes, 4);
    return bytes[0];  // only the low byte counts
}

void TWispStreamer::WriteDispatchType(TDispatchType value) {
    WriteOrdinal('D', static_cast<uint8_t>(value));
}

TDispatchType TWispStreamer::ReadDispatchType() {
    CheckTag('D', "Dispatch Type");
    return static_cast<TDispatchType>(ReadEnumOrdinal());
}

void TWispStreamer::WriteSignatureState(TSignatureState value) {
    WriteOrdinal('G', static_cast<uint8_t>(value));
}

TSignatureState TWispStreamer::ReadSignatureState() {
    CheckTag('G', "Signature State");
    return static_cast<TSignatureState>(ReadEnumOrdinal());
}

void TWispStreamer::SaveDataFile(const std::string& FileName, const TObject* Obj, const std::string& Key) {
    // The stream is made Wiped because it holds the object unenciphered until EncryptBuffer has
    // run over it.
    TMemoryStream image(TMemoryStream::Wiped);
    MakeDataFileImage(image, Obj, Key);
    WriteDataFileImage(FileName, image);
}

void TWispStreamer::MakeDataFileImage(TMemoryStream& Image, const TObject* Obj, const std::string& Key) {
    {
        // The inner scope destroys the streamer before EncryptBuffer reads Image, so encryption
        // sees the stream as the streamer leaves it.
        TWispStreamer streamer(Image);
        streamer.WriteMarker();
        streamer.WriteObject(Obj);
    }
    // The marker is enciphered too, so on loading a good marker shows that the key matches.
    EncryptBuffer(Image.Memory(), static_cast<size_t>(Image.Size()), Key);
}

void TWispStreamer::WriteDataFileImage(const std::string& FileName, TMemoryStream& Image) {
    // Mode 0600 lets only the owner read and write the file.
    plat::WriteFileAtomic(FileName, Image.Memory(), static_cast<size_t>(Image.Size()), 0600);
}

std::unique_ptr<TObject> TWispStreamer::LoadDataFileOf(const std::string& FileName, const std::string& Key,
                                                       const TClass& expected) {
    TMemoryStream image(TMemoryStream::Wiped);
    // A false answer from ReadWholeFile is taken to mean that no file exists yet, and the caller
    // gets nullptr.
    if (!plat::ReadWholeFile(FileName, image)) return nullptr;  // no file yet
    // The size test comes before deciphering, so an empty or cut file is reported as too short
    // rather than as a wrong key.
    if (image.Size() < static_cast<int64_t>(sizeof(TStreamer::Marker)))
        throw EDataFileTooShort(
            Damaged(FileName, "it holds " + std::to_string(image.Size()) + " bytes, too few for a data file")
                .Message());
    // Deciphered in place, and read from that one buffer.
    DecryptBuffer(image.Memory(), static_cast<size_t>(image.Size()), Key);
    TWispStreamer streamer(image);
    // A missing marker raises ENotADataFile, not EDataFileDamaged, so a caller can still ask for
    // another passphrase.
    if (!streamer.CheckMarker()) throw ENotADataFile("Not a data file");
    // The marker says the key is the file's: what fails from here on is the
    // file's own damage, which no other passphrase mends.
    try {
        return streamer.ReadObjectOf(expected);
    } catch (const std::exception& e) {
        // e.what() may quote deciphered garbage; Damaged passes it through Printable.
        throw Damaged(FileName, std::string("it is cut short or garbled (") + e.what() + ")");
    }
}

EDataFileDamaged TWispStreamer::Damaged(const std::string& FileName, const std::string& Cause) {
    return EDataFileDamaged("\"" + FileName + "\" is damaged: " + Printable(Cause));
}
