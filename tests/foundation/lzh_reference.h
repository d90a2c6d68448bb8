/*
 * Encode slides a 4096-byte ring window over the input and uses binary search trees, one per first
 * byte, to find the longest earlier match at each step. Each step goes through an adaptive Huffman
 * tree of 314 symbols: either a literal byte, or a length symbol followed by the position's top
 * six bits in a fixed prefix code and its low six bits raw. Decode walks the same tree bit by bit
 * and rebuilds the window. Both sides start from StartHuff and call Update after every symbol, so
 * their trees stay identical. out, trace and nbits are never cleared, so a second Encode on one
 * Coder appends to the first.
 */
#pragma once
// A second LZH coder for the tests: slow and literal, one bit and one byte at a
// time, with a trace of the symbols it sends. The engine must give the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

namespace lzhref {

// One entry per symbol EncodeChar sends; literals carry position 0.
struct Symbol {
    unsigned code;      // 0-255 literal, 256-313 match length 3-60
    unsigned position;  // for matches
    unsigned bits;      // length of the Huffman code sent
};

class Coder {
public:
    // NC = 256 - 2 + 60 = 314 symbols, so the tree has T = 627 nodes with the root at R = 626;
    // matches of TH bytes or fewer go out as literals, and NIL = N marks an empty link.
    static constexpr int N = 4096, F = 60, TH = 2, NIL = N, NC = 256 - TH + F, T = NC * 2 - 1, R = T - 1;

    std::vector<uint8_t> out;
    std::vector<Symbol> trace;

    std::vector<uint8_t> Encode(const std::vector<uint8_t>& in) {
        StartHuff();
        for (int i = N + 1; i <= N + 256; i++)
            rson[i] = NIL;
        for (int i = 0; i < N; i++)
            dad[i] = NIL;
        // The first N - F window bytes are spaces, so early input can match them.
        std::memset(text, 0, sizeof text);
        for (int i = 0; i < N - F; i++)
            text[i] = ' ';
        size_t pos = 0;
        auto get = [&]() -> int { return pos < in.size() ? in[pos++] : -1; };
        int s = 0, r = N - F, len = 0, c;
        while (len < F && (c = get()) >= 0)
            text[r + len++] = static_cast<uint8_t>(c);
        if (len == 0) return out;
        // Inserting the 60 strings that start in the space run lets the first bytes match it;
        // Insert(r) last leaves its result in matchLength and matchPosition.
        for (int i = 1; i <= F; i++)
            Insert(r - i);
        Insert(r);
        do {
            // Near the end the look-ahead holds fewer than F real bytes, so the match is clipped
            // to len.
            if (matchLength > len) matchLength = len;
            if (matchLength <= TH) {
                matchLength = 1;
                EncodeChar(text[r], 0);
            } else {
                // Length 3 maps to symbol 256 and 60 to 313. The position is the distance minus
                // one, 0 to 4094; 200 = 3*64+8 sends PositionCode(3) in 4 bits, then 001000.
                EncodeChar(255 - TH + matchLength, matchPosition);
                unsigned hi = matchPosition >> 6;
                PutBits(PositionCode(hi), PositionLength(hi));
                PutBits(matchPosition & 63, 6);
            }
            int last = matchLength, i = 0;
            for (; i < last && (c = get()) >= 0; i++) {
                // s = r + F mod N is the oldest string's start and the slot the new byte
                // overwrites, so its string leaves the tree first. The first F - 1 bytes are
                // mirrored past N so Insert compares F bytes without wrapping.
                Delete(s);
                text[s] = static_cast<uint8_t>(c);
                if (s < F - 1) text[s + N] = static_cast<uint8_t>(c);
                s = (s + 1) & (N - 1);
                r = (r + 1) & (N - 1);
                Insert(r);
            }
            // Once input runs out, the window still advances over the coded bytes; len shrinks per
            // step, and strings are inserted only while bytes remain.
            while (i++ < last) {
                Delete(s);
                s = (s + 1) & (N - 1);
                r = (r + 1) & (N - 1);
                if (--len) Insert(r);
            }
        } while (len > 0);
        while (nbits % 8)
            PutBit(0);
        return out;
    }

    std::vector<uint8_t> Decode(const std::vector<uint8_t>& body, uint32_t size) {
        StartHuff();
        std::memset(text, 0, sizeof text);
        for (int i = 0; i < N - F; i++)
            text[i] = ' ';
        std::vector<uint8_t> res;
        size_t bit = 0;
        auto getBit = [&]() -> unsigned {
            unsigned b = bit / 8 < body.size() ? (body[bit / 8] >> (7 - bit % 8)) & 1 : 0;
            ++bit;
            return b;
        };
        int r = N - F;
        while (res.size() < size) {
            // Each bit picks node c or c + 1 and moves to its son value, until that value is T or
            // more, a leaf for symbol c - T.
            unsigned c = son[R];
            while (c < T)
                c = son[c + getBit()];
            c -= T;
            Update(c);
            if (c < 256) {
                res.push_back(static_cast<uint8_t>(c));
                text[r] = static_cast<uint8_t>(c);
                r = (r + 1) & (N - 1);
            } else {
                // Read the prefix code bit by bit against the canonical table.
                unsigned code = 0, bits = 0, hi = 64;
                // The counts fill the code space exactly (1/8 + 3/16 + 8/32 + 12/64 + 24/128 +
                // 16/256 = 1), so a value matches within 8 bits; hi = 64 means none yet.
                while (hi == 64) {
                    code = code * 2 + getBit();
                    ++bits;
                    for (unsigned v = 0; v < 64; v++)
                        if (PositionLength(v) == bits && PositionCode(v) == code) hi = v;
                }
                unsigned lo = 0;
                for (int k = 0; k < 6; k++)
                    lo = lo * 2 + getBit();
                // Position 0 is the byte before r. Copying one byte at a time lets a match overlap
                // its own output, so 'x' then position 0 repeats the x.
                int i = (r - static_cast<int>(hi * 64 + lo) - 1) & (N - 1);
                for (unsigned k = 0; k < c - 253; k++) {
                    uint8_t b = text[(i + k) & (N - 1)];
                    res.push_back(b);
                    text[r] = b;
                    r = (r + 1) & (N - 1);
                }
            }
        }
        return res;
    }

    static unsigned PositionLength(unsigned v) {
        return v < 1 ? 3 : v < 4 ? 4 : v < 12 ? 5 : v < 24 ? 6 : v < 48 ? 7 : 8;
    }
    // Hands out codes in value order, counting up and doubling when the length grows: 0 gets 000,
    // 1 to 3 get 0010 to 0100, and 4 gets 01010.
    static unsigned PositionCode(unsigned v) {
        unsigned code = 0, value = 0;
        const unsigned counts[6] = {1, 3, 8, 12, 24, 16};
        for (unsigned l = 0; l < 6; l++, code <<= 1)
            for (unsigned k = 0; k < counts[l]; k++, value++, code++)
                if (value == v) return code;
        return 0;
    }

private:
    // The window plus F - 1 mirrored bytes, so text[r + i] stays in bounds for r < N and i < F.
    uint8_t text[N + F - 1];
    // Nodes 0 to N - 1 are string starts, and N + 1 + b is the root for strings beginning with
    // byte b.
    int lson[N + 1], rson[N + 257], dad[N + 1];
    int matchPosition = 0, matchLength = 0;
    // freq rises with node index, and freq[T] = 0xFFFF stops Update's search. son holds a node's
    // child pair start or T + symbol for a leaf, and prnt maps nodes to parents and T + symbol to
    // the leaf.
    unsigned freq[T + 1], prnt[T + NC], son[T];
    unsigned nbits = 0;

    void PutBit(unsigned b) {
        if (nbits % 8 == 0) out.push_back(0);
        if (b) out.back() |= static_cast<uint8_t>(0x80 >> (nbits % 8));
        ++nbits;
    }
    void PutBits(unsigned v, unsigned n) {
        for (unsigned k = n; k-- > 0;)
            PutBit((v >> k) & 1);
    }

    // Leaves start at frequency 1 and are paired into nodes 314 to 626, so frequencies rise with
    // index; prnt[R] = 0 ends Update's climb.
    void StartHuff() {
        for (int i = 0; i < NC; i++) {
            freq[i] = 1;
            son[i] = i + T;
            prnt[i + T] = i;
        }
        for (int i = 0, j = NC; j <= R; i += 2, j++) {
            freq[j] = freq[i] + freq[i + 1];
            son[j] = i;
            prnt[i] = prnt[i + 1] = j;
        }
        freq[T] = 0xFFFF;
        prnt[R] = 0;
    }

    // Halves each leaf's count, rounding up so none reaches 0, and moves the leaves to the front.
    // It then inserts each pair's sum where the order stays ascending and resets every parent
    // link.
    void Reconstruct() {
        int j = 0;
        for (int i = 0; i < T; i++)
            if (son[i] >= static_cast<unsigned>(T)) {
                freq[j] = (freq[i] + 1) / 2;
                son[j] = son[i];
                j++;
            }
        for (int i = 0, n = NC; n < T; i += 2, n++) {
            unsigned f = freq[i] + freq[i + 1];
            int k = n - 1;
            while (f < freq[k])
                k--;
            k++;
            for (int m = n; m > k; m--) {
                freq[m] = freq[m - 1];
                son[m] = son[m - 1];
            }
            freq[k] = f;
            son[k] = i;
        }
        for (int i = 0; i < T; i++) {
            unsigned k = son[i];
            prnt[k] = i;
            if (k < static_cast<unsigned>(T)) prnt[k + 1] = i;
        }
    }

    // When a count overtakes the next node, the node swaps with the last node of lower count,
    // moving whole subtrees and both parent links so the order stays ascending; then it climbs to
    // the parent.
    void Update(unsigned c) {
        if (freq[R] == 0x8000) Reconstruct();
        c = prnt[c + T];
        do {
            unsigned k = ++freq[c];
            unsigned l = c + 1;
            if (k > freq[l]) {
                while (k > freq[++l]) {
                }
                l--;
                freq[c] = freq[l];
                freq[l] = k;
                unsigned i = son[c];
                prnt[i] = l;
                if (i < static_cast<unsigned>(T)) prnt[i + 1] = l;
                unsigned j = son[l];
                son[l] = i;
                prnt[j] = c;
                if (j < static_cast<unsigned>(T)) prnt[j + 1] = c;
                son[c] = j;
                c = l;
            }
        } while ((c = prnt[c]) != 0);
    }

    // Children come in pairs from an even index, so each node's parity is its bit. The bits are
    // collected leaf to root and then sent root first. Update follows, matching the decoder, which
    // updates after decoding.
    void EncodeChar(unsigned c, unsigned position) {
        std::vector<unsigned> path;
        for (unsigned k = prnt[c + T]; k != static_cast<unsigned>(R); k = prnt[k])
            path.push_back(k & 1);
        for (size_t k = path.size(); k-- > 0;)
            PutBit(path[k]);
        trace.push_back({c, position, static_cast<unsigned>(path.size())});
        Update(c);
    }

    // i starts at 1 because the root already fixes the first byte. Among equal lengths, the
    // smallest position wins. On a full F-byte match, r takes p's place and p leaves the tree.
    void Insert(int r) {
        int cmp = 1, p = N + 1 + text[r];
        rson[r] = lson[r] = NIL;
        matchLength = 0;
        for (;;) {
            int& next = cmp >= 0 ? rson[p] : lson[p];
            if (next == NIL) {
                next = r;
                dad[r] = p;
                return;
            }
            p = next;
            int i = 1;
            for (; i < F; i++)
                if ((cmp = text[r + i] - text[p + i]) != 0) break;
            if (i > TH) {
                int position = ((r - p) & (N - 1)) - 1;
                if (i > matchLength) {
                    matchPosition = position;
                    if ((matchLength = i) >= F) break;
                }
                if (i == matchLength && position < matchPosition) matchPosition = position;
            }
        }
        dad[r] = dad[p];
        lson[r] = lson[p];
        rson[r] = rson[p];
        dad[lson[p]] = r;
        dad[rson[p]] = r;
        if (rson[dad[p]] == p)
            rson[dad[p]] = r;
        else
            lson[dad[p]] = r;
        dad[p] = NIL;
    }

    // Strings not in the tree are ignored. With two children, the rightmost node of the left
    // subtree replaces p.
    void Delete(int p) {
        if (dad[p] == NIL) return;
        int q;
        if (rson[p] == NIL)
            q = lson[p];
        else if (lson[p] == NIL)
            q = rson[p];
        else {
            q = lson[p];
            if (rson[q] != NIL) {
                while (rson[q] != NIL)
                    q = rson[q];
                rson[dad[q]] = lson[q];
                dad[lson[q]] = dad[q];
                lson[q] = lson[p];
                dad[lson[p]] = q;
            }
            rson[q] = rson[p];
            dad[rson[p]] = q;
        }
        dad[q] = dad[p];
        if (rson[dad[p]] == p)
            rson[dad[p]] = q;
        else
            lson[dad[p]] = q;
        dad[p] = NIL;
    }
};

}  // namespace lzhref
