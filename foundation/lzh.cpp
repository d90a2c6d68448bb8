#include "foundation/lzh.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr unsigned N = 4096;                      // window
constexpr unsigned F = 60;                        // look-ahead
constexpr unsigned THRESHOLD = 2;                 // longest string sent as literals
constexpr unsigned NIL = N;                       // no tree node
constexpr unsigned N_CHAR = 256 - THRESHOLD + F;  // literals and match lengths
constexpr unsigned T = N_CHAR * 2 - 1;            // Huffman tree size
constexpr unsigned R = T - 1;                     // its root
constexpr unsigned MAX_FREQ = 0x8000;             // root frequency that halves the tree
constexpr size_t kTextSlack = 8;                  // word-wide compares may read this far past

// The position prefix code: 1, 3, 8, 12, 24 and 16 values with codes of 3 to 8
// bits, assigned in ascending canonical order.
struct PositionCode {
    uint8_t encLen[64];
    uint8_t encCode[64];  // right-aligned
    uint8_t decUpper[256];
    uint8_t decLen[256];
};

constexpr PositionCode MakePositionCode() {
    PositionCode t{};
    constexpr unsigned counts[6] = {1, 3, 8, 12, 24, 16};
    unsigned value = 0;
    unsigned code = 0;
    for (unsigned l = 0; l < 6; ++l) {
        const unsigned len = l + 3;
        for (unsigned k = 0; k < counts[l]; ++k, ++value, ++code) {
            t.encLen[value] = static_cast<uint8_t>(len);
            t.encCode[value] = static_cast<uint8_t>(code);
            const unsigned spare = 8 - len;
            for (unsigned i = 0; i < (1u << spare); ++i) {
                t.decUpper[(code << spare) | i] = static_cast<uint8_t>(value);
                t.decLen[(code << spare) | i] = static_cast<uint8_t>(len);
            }
        }
        code <<= 1;
    }
    return t;
}

constexpr PositionCode kPosition = MakePositionCode();

// All state of one Pack or Unpack call; allocated per call, as the format's
// window starts afresh every time.
class Coder {
public:
    Coder(TLZHReadProc read, void* readContext, TLZHWriteProc write, void* writeContext)
        : read_(read), readContext_(readContext), write_(write), writeContext_(writeContext) {}

    uint32_t Pack();
    void Unpack(uint32_t textSize);

private:
    // ---- input and output buffers
    int GetByte() {
        if (inPos_ < inEnd_) return in_[inPos_++];
        return Refill() ? in_[inPos_++] : -1;
    }
    bool Refill();
    void PutByte(uint8_t b) {
        if (outPos_ == TLZH::kIOBufferSize) FlushOut();
        out_[outPos_++] = b;
    }
    void FlushOut();

    // ---- bit output, most significant bit first
    void PutCode(uint32_t code, unsigned bits) {
        acc_ |= static_cast<uint64_t>(code) << (64 - accBits_ - bits);
        accBits_ += bits;
        while (accBits_ >= 8) {
            PutByte(static_cast<uint8_t>(acc_ >> 56));
            acc_ <<= 8;
            accBits_ -= 8;
        }
    }

    // ---- bit input; past the end of the body, zero bytes are supplied and counted
    void FillBits() {
        if (bitCount_ > 56) return;
        if (inEnd_ - inPos_ >= 8) {
            // Eight bytes at once. Bits below the count may come along: they are those
            // of the next bytes, in their places, so taking them again changes nothing.
            uint64_t v;
            std::memcpy(&v, in_ + inPos_, 8);
            if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
            bitBuf_ |= v >> bitCount_;
            const unsigned take = (64 - bitCount_) >> 3;
            inPos_ += take;
            bitCount_ += take * 8;
            return;
        }
        while (bitCount_ <= 56) {
            unsigned b;
            if (inPos_ < inEnd_ || Refill()) {
                b = in_[inPos_++];
            } else {
                // More than a buffer's worth of padding means bits past the end were used.
                if (++padBytes_ > 8) throw ElzhTruncated("LZH : the compressed data ends early");
                b = 0;
            }
            bitBuf_ |= static_cast<uint64_t>(b) << (56 - bitCount_);
            bitCount_ += 8;
        }
    }

    // ---- adaptive Huffman coding
    void StartHuff();
    void Reconstruct();
    unsigned Swap(unsigned c, unsigned k);
    void UpdateFrom(unsigned c);
    void Update(unsigned c);
    void UpdateAlong(unsigned c, const uint16_t* up, unsigned n);
    void EncodeChar(unsigned c);
    void EncodePosition(unsigned p);
    unsigned DecodeChar();
    unsigned DecodePosition();

    // ---- match search trees
    void InitTree();
    void InsertNode(unsigned r);
    void DeleteNode(unsigned p);

    TLZHReadProc read_;
    void* readContext_;
    TLZHWriteProc write_;
    void* writeContext_;

    uint16_t freq_[T + 1];
    uint16_t prnt_[T + N_CHAR];
    uint16_t son_[T];

    uint8_t text_[N + F - 1 + kTextSlack];
    uint16_t kid_[N + 257][2];  // left and right child; 4097 to 4352 are the roots
    uint16_t dad_[N + 1];
    unsigned matchPosition_ = 0;
    unsigned matchLength_ = 0;

    uint64_t acc_ = 0;
    unsigned accBits_ = 0;
    uint64_t bitBuf_ = 0;
    unsigned bitCount_ = 0;
    unsigned padBytes_ = 0;

    size_t inPos_ = 0;
    size_t inEnd_ = 0;
    bool inEnded_ = false;
    size_t outPos_ = 0;
    uint8_t in_[TLZH::kIOBufferSize];
    uint8_t out_[TLZH::kIOBufferSize];
};

bool Coder::Refill() {
    if (inEnded_) return false;
    uint16_t actual = 0;
    read_(readContext_, in_, TLZH::kIOBufferSize, actual);
    if (actual > TLZH::kIOBufferSize) throw ElzhException("LZH : the input callback overran its buffer");
    inPos_ = 0;
    inEnd_ = actual;
    if (actual == 0) inEnded_ = true;
    return actual != 0;
}

void Coder::FlushOut() {
    if (outPos_ == 0) return;
    uint16_t actual = 0;
    write_(writeContext_, out_, static_cast<uint16_t>(outPos_), actual);
    if (actual != outPos_) throw ElzhException("LZH : Error writing the output");
    outPos_ = 0;
}

void Coder::StartHuff() {
    for (unsigned i = 0; i < N_CHAR; ++i) {
        freq_[i] = 1;
        son_[i] = static_cast<uint16_t>(i + T);
        prnt_[i + T] = static_cast<uint16_t>(i);
    }
    for (unsigned i = 0, j = N_CHAR; j <= R; i += 2, ++j) {
        freq_[j] = static_cast<uint16_t>(freq_[i] + freq_[i + 1]);
        son_[j] = static_cast<uint16_t>(i);
        prnt_[i] = prnt_[i + 1] = static_cast<uint16_t>(j);
    }
    freq_[T] = 0xFFFF;
    prnt_[R] = 0;
}

void Coder::Reconstruct() {
    // Leaves to the front, frequencies halved (rounding up).
    unsigned j = 0;
    for (unsigned i = 0; i < T; ++i) {
        if (son_[i] >= T) {
            freq_[j] = static_cast<uint16_t>((freq_[i] + 1) / 2);
            son_[j] = son_[i];
            ++j;
        }
    }
    // Pair them up again; each new node goes after the nodes of equal frequency.
    for (unsigned i = 0, n = N_CHAR; n < T; i += 2, ++n) {
        const unsigned f = freq_[i] + freq_[i + 1];
        unsigned k = n - 1;
        while (f < freq_[k])
            --k;
        ++k;
        std::memmove(&freq_[k + 1], &freq_[k], (n - k) * sizeof(uint16_t));
        freq_[k] = static_cast<uint16_t>(f);
        std::memmove(&son_[k + 1], &son_[k], (n - k) * sizeof(uint16_t));
        son_[k] = static_cast<uint16_t>(i);
    }
    for (unsigned i = 0; i < T; ++i) {
        const unsigned k = son_[i];
        prnt_[k] = static_cast<uint16_t>(i);
        if (k < T) prnt_[k + 1] = static_cast<uint16_t>(i);
    }
}

// Moves node c, whose frequency has just become k, behind the last node of lower
// frequency, swapping the two nodes' subtrees; returns c's new place.
unsigned Coder::Swap(unsigned c, unsigned k) {
    unsigned l = c + 1;
    while (k > freq_[++l]) {
    }
    --l;
    freq_[c] = freq_[l];
    freq_[l] = static_cast<uint16_t>(k);
    const unsigned i = son_[c];
    prnt_[i] = static_cast<uint16_t>(l);
    if (i < T) prnt_[i + 1] = static_cast<uint16_t>(l);
    const unsigned j = son_[l];
    son_[l] = static_cast<uint16_t>(i);
    prnt_[j] = static_cast<uint16_t>(c);
    if (j < T) prnt_[j + 1] = static_cast<uint16_t>(c);
    son_[c] = static_cast<uint16_t>(j);
    return l;
}

// Counts one more use of every node from c up to the root, keeping the nodes
// ordered by frequency.
void Coder::UpdateFrom(unsigned c) {
    do {
        const unsigned k = ++freq_[c];
        if (k > freq_[c + 1]) c = Swap(c, k);
    } while ((c = prnt_[c]) != 0);
}

void Coder::Update(unsigned c) {
    if (freq_[R] == MAX_FREQ) Reconstruct();
    UpdateFrom(prnt_[c + T]);
}

// The same as Update(c), given the n nodes from c's leaf up to (not including) the
// root that the coder has just walked: up to the first swap the way up needs no
// parent look-ups.
void Coder::UpdateAlong(unsigned c, const uint16_t* up, unsigned n) {
    if (freq_[R] == MAX_FREQ) {
        Reconstruct();
        UpdateFrom(prnt_[c + T]);
        return;
    }
    for (unsigned i = 0; i < n; ++i) {
        const unsigned node = up[i];
        const unsigned k = ++freq_[node];
        if (k > freq_[node + 1]) [[unlikely]] {
            UpdateFrom(prnt_[Swap(node, k)]);
            return;
        }
    }
    ++freq_[R];  // the sentinel behind the root keeps it in place
}

void Coder::EncodeChar(unsigned c) {
    // The path from the leaf up; the bit nearest the root goes out first. The path
    // can be longer than 16 bits, so it is collected in 32.
    uint16_t up[32];
    uint32_t code = 0;
    unsigned bits = 0;
    unsigned k = prnt_[c + T];
    do {
        up[bits] = static_cast<uint16_t>(k);
        code |= static_cast<uint32_t>(k & 1) << bits;
        ++bits;
        k = prnt_[k];
    } while (k != R && bits < 32);
    if (k != R) throw ElzhException("LZH : Huffman code too long");
    PutCode(code, bits);
    UpdateAlong(c, up, bits);
}

void Coder::EncodePosition(unsigned p) {
    const unsigned upper = p >> 6;
    PutCode((static_cast<uint32_t>(kPosition.encCode[upper]) << 6) | (p & 0x3F),
            kPosition.encLen[upper] + 6u);
}

unsigned Coder::DecodeChar() {
    FillBits();
    // Walk from the root one bit at a time, in registers, noting the nodes passed
    // (from the back of the array, so that they read leaf first). A path never comes
    // near the 57 bits just filled, but a refill is there if one did.
    constexpr unsigned kMaxPath = 64;
    uint16_t path[kMaxPath];
    unsigned depth = 0;
    uint64_t bits = bitBuf_;
    unsigned count = bitCount_;
    unsigned c = son_[R];
    while (c < T) {
        if (count == 0) [[unlikely]] {
            bitBuf_ = bits;
            bitCount_ = 0;
            FillBits();
            bits = bitBuf_;
            count = bitCount_;
        }
        c += static_cast<unsigned>(bits >> 63);
        if (depth < kMaxPath) path[kMaxPath - 1 - depth] = static_cast<uint16_t>(c);
        ++depth;
        c = son_[c];
        bits <<= 1;
        --count;
    }
    bitBuf_ = bits;
    bitCount_ = count;
    c -= T;
    if (depth <= kMaxPath)
        UpdateAlong(c, path + (kMaxPath - depth), depth);
    else
        Update(c);
    return c;
}

unsigned Coder::DecodePosition() {
    FillBits();
    const unsigned index = static_cast<unsigned>(bitBuf_ >> 56);
    const unsigned len = kPosition.decLen[index];
    bitBuf_ <<= len;
    const unsigned lower = static_cast<unsigned>(bitBuf_ >> 58);
    bitBuf_ <<= 6;
    bitCount_ -= len + 6;
    return (static_cast<unsigned>(kPosition.decUpper[index]) << 6) | lower;
}

// How many of the first F bytes of a and b agree (the first byte is known to), and
// the sign of the first difference. Eight bytes at a time: both strings may be read
// up to 64 bytes on, which the text buffer's slack allows.
inline unsigned CommonLength(const uint8_t* a, const uint8_t* b, int& cmp) {
    for (unsigned i = 1; i < F; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (const uint64_t d = x ^ y) {
            const unsigned bit = static_cast<unsigned>(
                std::endian::native == std::endian::little ? std::countr_zero(d) : std::countl_zero(d));
            const unsigned at = i + bit / 8;
            if (at >= F) break;
            cmp = static_cast<int>(a[at]) - static_cast<int>(b[at]);
            return at;
        }
    }
    cmp = 0;
    return F;
}

void Coder::InitTree() {
    for (unsigned i = N + 1; i <= N + 256; ++i)
        kid_[i][1] = NIL;
    for (unsigned i = 0; i < N; ++i)
        dad_[i] = NIL;
}

void Coder::InsertNode(unsigned r) {
    const uint8_t* key = &text_[r];
    unsigned p = N + 1 + key[0];
    int cmp = 1;  // the roots have right children only
    kid_[r][0] = kid_[r][1] = NIL;
    matchLength_ = 0;
    for (;;) {
        if (cmp >= 0) {
            if (kid_[p][1] == NIL) {
                kid_[p][1] = static_cast<uint16_t>(r);
                dad_[r] = static_cast<uint16_t>(p);
                return;
            }
            p = kid_[p][1];
        } else {
            if (kid_[p][0] == NIL) {
                kid_[p][0] = static_cast<uint16_t>(r);
                dad_[r] = static_cast<uint16_t>(p);
                return;
            }
            p = kid_[p][0];
        }
        const unsigned i = CommonLength(key, &text_[p], cmp);
        if (i > THRESHOLD) {
            const unsigned position = ((r - p) & (N - 1)) - 1;
            if (i > matchLength_) {
                matchPosition_ = position;
                if ((matchLength_ = i) >= F) break;
            } else if (i == matchLength_ && position < matchPosition_) {
                matchPosition_ = position;  // equally long: the nearer one
            }
        }
    }
    // A full-length match: r takes p's place in the tree.
    dad_[r] = dad_[p];
    kid_[r][0] = kid_[p][0];
    kid_[r][1] = kid_[p][1];
    dad_[kid_[p][0]] = static_cast<uint16_t>(r);
    dad_[kid_[p][1]] = static_cast<uint16_t>(r);
    const unsigned parent = dad_[p];
    kid_[parent][kid_[parent][1] == p] = static_cast<uint16_t>(r);
    dad_[p] = NIL;
}

void Coder::DeleteNode(unsigned p) {
    if (dad_[p] == NIL) return;
    unsigned q;
    if (kid_[p][1] == NIL) {
        q = kid_[p][0];
    } else if (kid_[p][0] == NIL) {
        q = kid_[p][1];
    } else {
        // Two children: the rightmost node of the left subtree takes p's place.
        q = kid_[p][0];
        if (kid_[q][1] != NIL) {
            do {
                q = kid_[q][1];
            } while (kid_[q][1] != NIL);
            kid_[dad_[q]][1] = kid_[q][0];
            dad_[kid_[q][0]] = dad_[q];
            kid_[q][0] = kid_[p][0];
            dad_[kid_[p][0]] = static_cast<uint16_t>(q);
        }
        kid_[q][1] = kid_[p][1];
        dad_[kid_[p][1]] = static_cast<uint16_t>(q);
    }
    dad_[q] = dad_[p];
    const unsigned parent = dad_[p];
    kid_[parent][kid_[parent][1] == p] = static_cast<uint16_t>(q);
    dad_[p] = NIL;
}

uint32_t Coder::Pack() {
    StartHuff();
    InitTree();
    std::memset(text_, ' ', N - F);
    std::memset(text_ + (N - F), 0, sizeof(text_) - (N - F));
    unsigned s = 0;
    unsigned r = N - F;
    unsigned len = 0;
    for (int c; len < F && (c = GetByte()) >= 0; ++len)
        text_[r + len] = static_cast<uint8_t>(c);
    uint64_t textSize = len;
    if (len == 0) return 0;
    for (unsigned i = 1; i <= F; ++i)
        InsertNode(r - i);
    InsertNode(r);
    do {
        if (matchLength_ > len) matchLength_ = len;
        if (matchLength_ <= THRESHOLD) {
            matchLength_ = 1;
            EncodeChar(text_[r]);
        } else {
            EncodeChar(255 - THRESHOLD + matchLength_);
            EncodePosition(matchPosition_);
        }
        // Insertions below change the current match; advance by the one just sent.
        const unsigned lastMatchLength = matchLength_;
        unsigned i = 0;
        for (int c; i < lastMatchLength && (c = GetByte()) >= 0; ++i) {
            DeleteNode(s);
            text_[s] = static_cast<uint8_t>(c);
            if (s < F - 1) text_[s + N] = static_cast<uint8_t>(c);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            InsertNode(r);
        }
        textSize += i;
        if (textSize > 0xFFFFFFFFu) throw ElzhException("LZH : the input is larger than 4 GiB - 1");
        for (; i < lastMatchLength; ++i) {
            DeleteNode(s);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            if (--len) InsertNode(r);
        }
    } while (len > 0);
    if (accBits_ > 0) PutByte(static_cast<uint8_t>(acc_ >> 56));
    FlushOut();
    return static_cast<uint32_t>(textSize);
}

void Coder::Unpack(uint32_t textSize) {
    StartHuff();
    std::memset(text_, ' ', N - F);
    std::memset(text_ + (N - F), 0, sizeof(text_) - (N - F));
    unsigned r = N - F;
    uint32_t count = 0;
    while (count < textSize) {
        const unsigned c = DecodeChar();
        if (c < 256) {
            PutByte(static_cast<uint8_t>(c));
            text_[r] = static_cast<uint8_t>(c);
            r = (r + 1) & (N - 1);
            ++count;
        } else {
            const unsigned i = (r - DecodePosition() - 1) & (N - 1);
            const unsigned j = c - 255 + THRESHOLD;
            if (j > textSize - count) throw ElzhOverrun("LZH : the last match runs past the original size");
            if (outPos_ + j > TLZH::kIOBufferSize) FlushOut();
            uint8_t* o = out_ + outPos_;
            // Forward, byte by byte: a copy may overlap the bytes it writes.
            if (i + j <= N && r + j <= N) {
                for (unsigned k = 0; k < j; ++k)
                    o[k] = text_[r + k] = text_[i + k];
            } else {
                for (unsigned k = 0; k < j; ++k)
                    o[k] = text_[(r + k) & (N - 1)] = text_[(i + k) & (N - 1)];
            }
            outPos_ += j;
            r = (r + j) & (N - 1);
            count += j;
        }
    }
    // Padding that was consumed, not merely buffered, means the body was cut short.
    if (padBytes_ * 8 > bitCount_) throw ElzhTruncated("LZH : the compressed data ends early");
    FlushOut();
}

std::unique_ptr<Coder> MakeCoder(TLZHReadProc read, void* readContext, TLZHWriteProc write,
                                 void* writeContext) {
    try {
        return std::make_unique<Coder>(read, readContext, write, writeContext);
    } catch (const std::bad_alloc&) {
        throw ElzhException("LZH : Cannot get memory for dictionary tables");
    }
}

struct MemorySource {
    const uint8_t* data;
    size_t left;
    static void Read(void* context, uint8_t* buffer, uint16_t count, uint16_t& actual) {
        auto* self = static_cast<MemorySource*>(context);
        const size_t n = count < self->left ? count : self->left;
        if (n) std::memcpy(buffer, self->data, n);
        self->data += n;
        self->left -= n;
        actual = static_cast<uint16_t>(n);
    }
};

void AppendTo(void* context, const uint8_t* buffer, uint16_t count, uint16_t& actual) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), buffer, buffer + count);
    actual = count;
}

}  // namespace

void TLZH::Pack(uint32_t& TextSize, TLZHWriteProc Write, void* WriteContext, TLZHReadProc Read,
                void* ReadContext) {
    TextSize = 0;
    TextSize = MakeCoder(Read, ReadContext, Write, WriteContext)->Pack();
}

void TLZH::Unpack(uint32_t TextSize, TLZHWriteProc Write, void* WriteContext, TLZHReadProc Read,
                  void* ReadContext) {
    MakeCoder(Read, ReadContext, Write, WriteContext)->Unpack(TextSize);
}

std::vector<uint8_t> TLZH::PackBuffer(const uint8_t* Data, size_t Size) {
    MemorySource source{Data, Size};
    std::vector<uint8_t> body;
    uint32_t textSize = 0;
    TLZH().Pack(textSize, AppendTo, &body, MemorySource::Read, &source);
    return body;
}

std::vector<uint8_t> TLZH::UnpackBuffer(const uint8_t* Body, size_t BodySize, uint32_t TextSize,
                                        uint64_t MaxOutputSize) {
    if (TextSize > MaxOutputSize) throw ElzhException("LZH : the original size exceeds the allowed maximum");
    if (TextSize > MaxTextSize(BodySize)) throw ElzhTruncated("LZH : the compressed data ends early");
    MemorySource source{Body, BodySize};
    std::vector<uint8_t> text;
    text.reserve(TextSize);  // bounded by both checks above
    TLZH().Unpack(TextSize, AppendTo, &text, MemorySource::Read, &source);
    return text;
}
