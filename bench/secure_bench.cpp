// Secure commands on loopback: calls in symmetric envelopes against calls of
// the same bodies with no envelope (the envelope should cost little next to
// the round trip), and opening a public-key envelope against OpenSSL's raw RSA
// private operation with the same key (opening is one private operation on the
// wrapped session key plus the body's AES).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OpenSslRsaKey.h"
#include "crypto/Keys.h"
#include "messaging/SecureCmdRouter.h"

namespace {

constexpr TCommandCode EchoCode = 30;
const std::string SessionId = "bench";
const std::string SessionKey = "0123456789abcdef";

// Fills n bytes with i*131+7 cut to a char, so the body is not one repeated byte: bytes 0, 1, 2
// are 7, 138 and 13 (269 mod 256).
std::string Payload(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 131 + 7);
    return s;
}

// ---- routers without envelopes

class TPlainRouter : public TCmdRouter {
public:
    using TCmdRouter::TCmdRouter;
    // Stops the router in the most derived destructor, while the derived part of the object still
    // exists.
    ~TPlainRouter() override { Stop(); }

protected:
    std::unique_ptr<TMsgWorker> CreateWorker() override;
};

class TPlainEcho : public TCmdWorker {
public:
    using TCmdWorker::TCmdWorker;
    // Reads the integer before the string, the order the client wrote them; the reply carries that
    // integer, a small int 0, then the same string back.
    void HandleCommand(std::unique_ptr<TCommand> Cmd) override {
        auto reply = TCommand::CreateReply(*Cmd);
        reply->WriteInteger(Cmd->ReadInteger());
        reply->WriteSmallInt(0);
        reply->WriteString(Cmd->ReadString());
        SendCommand(*reply);
    }
};

std::unique_ptr<TMsgWorker> TPlainRouter::CreateWorker() {
    return std::make_unique<TPlainEcho>(*this);
}

// ---- routers with symmetric envelopes

class TSymRouter : public TSecureRouter {
public:
    using TSecureRouter::TSecureRouter;
    ~TSymRouter() override { Stop(); }
    // No key holder, and SessionKey for whatever session id is asked: client and server routers
    // share one symmetric key.
    std::shared_ptr<const TKey> GetKeyHolder() override { return nullptr; }
    std::string LookupKey(const std::string&) override { return SessionKey; }

protected:
    std::unique_ptr<TMsgWorker> CreateWorker() override;
};

class TSymEcho : public TSecureWorker {
public:
    using TSecureWorker::TSecureWorker;
    std::shared_ptr<const TKey> GetKeyHolder() override { return nullptr; }
    std::string LookupKey(const std::string&) override { return SessionKey; }
    void HandleCommand(std::unique_ptr<TCommand> Cmd) override {
        // The reply is sealed under the same session id and key as the request, so the client's
        // LookupKey finds the key to open it.
        auto reply = TSecureCmd::CreateSymmetricReply(*Cmd, SessionId, SessionKey);
        reply->WriteInteger(Cmd->ReadInteger());
        reply->WriteSmallInt(0);
        reply->WriteString(Cmd->ReadString());
        SendCommand(*reply);
    }
};

std::unique_ptr<TMsgWorker> TSymRouter::CreateWorker() {
    return std::make_unique<TSymEcho>(*this);
}

template <class Router>
struct TPair {
    // The server is started before the client is built, because the client is given the port the
    // server reports from LocalPort.
    TPair() {
        server = std::make_unique<Router>(2, 0, "0", "");
        server->Start(true);
        client = std::make_unique<Router>(1, 1, std::to_string(server->LocalPort()), "127.0.0.1");
        client->Start(true);
    }
    ~TPair() {
        client.reset();
        server.reset();
    }
    std::unique_ptr<Router> server;
    std::unique_ptr<Router> client;
};

// Each iteration builds a fresh command and makes one call through the pair; the router set-up
// before the loop is not timed.
void BM_PlainCall(benchmark::State& state) {
    TPair<TPlainRouter> pair;
    const std::string body = Payload(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        TCommand cmd(EchoCode);
        cmd.WriteInteger(1);
        cmd.WriteString(body);
        auto reply = pair.client->CallCommand(cmd);
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Same as BM_PlainCall with the command built as a symmetric envelope, so the gap between the two
// is the envelope work on both ends.
void BM_SymmetricCall(benchmark::State& state) {
    TPair<TSymRouter> pair;
    const std::string body = Payload(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto cmd = TSecureCmd::CreateSymmetric(EchoCode, SessionId, SessionKey);
        cmd->WriteInteger(1);
        cmd->WriteString(body);
        auto reply = pair.client->CallCommand(*cmd);
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// ---- envelope work alone

void BM_WrapSymmetric(benchmark::State& state) {
    // The command is filled once; the loop times only GetBuffer, the step that turns it into bytes
    // to send.
    auto cmd = TSecureCmd::CreateSymmetric(EchoCode, SessionId, SessionKey);
    cmd->WriteInteger(1);
    cmd->WriteString(Payload(static_cast<size_t>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(cmd->GetBuffer());
}

void BM_OpenSymmetric(benchmark::State& state) {
    auto cmd = TSecureCmd::CreateSymmetric(EchoCode, SessionId, SessionKey);
    cmd->WriteInteger(1);
    cmd->WriteString(Payload(static_cast<size_t>(state.range(0))));
    const std::vector<uint8_t> envelope = cmd->GetBuffer();
    // The envelope is wrapped as a received message once, so the loop times only the opening.
    auto msg = TUDPMessage::CreateWithData("127.0.0.1", "4100", cmd->GUID, envelope.data(),
                                           static_cast<int32_t>(envelope.size()));
    // SessionKey for any id; the null passed below as key holder means no private key is offered.
    const TLookupKey lookup = [](const std::string&) { return SessionKey; };
    for (auto _ : state)
        benchmark::DoNotOptimize(TSecureCmd::CreateFromMessage(*msg, lookup, nullptr));
}

// Unenveloped counterpart of BM_WrapSymmetric plus BM_OpenSymmetric: each iteration serializes the
// command and parses it back from the message.
void BM_PlainCommandRoundTrip(benchmark::State& state) {
    TCommand cmd(EchoCode);
    cmd.WriteInteger(1);
    cmd.WriteString(Payload(static_cast<size_t>(state.range(0))));
    const std::vector<uint8_t> body = cmd.GetBuffer();
    auto msg = TUDPMessage::CreateWithData("127.0.0.1", "4100", cmd.GUID, body.data(),
                                           static_cast<int32_t>(body.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(cmd.GetBuffer());
        benchmark::DoNotOptimize(TCommand::CreateFromMessage(*msg));
    }
}

// ---- opening a public-key envelope

const TKey& Key768() {
    // A function-local static, so the 768-bit key is generated once, before any timed loop, and
    // both public-key benchmarks use the same key.
    static const TKey key(768);
    return key;
}

TEvpPkey OpenSslKey(const TKeyPart& pub, const TPrivateKeyPart& k) {
    // Modulus, private exponent and CRT values come from the private part, the public exponent
    // from the public part.
    return OpenSslRsaKey(k.Modulus, pub.Exponent, k.Exponent, k.P, k.Q, k.dP, k.dQ);
}

void BM_OpenPublicKeyEnvelope(benchmark::State& state) {
    const TKey& key = Key768();
    // Sealed once to the public part; each iteration opens it with the full key and no symmetric
    // lookup.
    auto cmd = TSecureCmd::CreatePK(10, key.Public.get());
    cmd->WriteInteger(1);
    cmd->WriteString(Payload(static_cast<size_t>(state.range(0))));
    const std::vector<uint8_t> envelope = cmd->GetBuffer();
    auto msg = TUDPMessage::CreateWithData("127.0.0.1", "4100", cmd->GUID, envelope.data(),
                                           static_cast<int32_t>(envelope.size()));
    for (auto _ : state) {
        auto opened = TSecureCmd::CreateFromMessage(*msg, nullptr, &key);
        benchmark::DoNotOptimize(opened);
    }
}

// One raw (unpadded) RSA private operation on one modulus-sized block: what
// unwrapping the session key needs at least.
void BM_RawRSAPrivate(benchmark::State& state) {
    const TKey& key = Key768();
    const TEvpPkey pkey = OpenSslKey(*key.Public, *key.Private);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey.get(), nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    // One block is the modulus size: 96 bytes for a 768-bit key.
    const size_t size = static_cast<size_t>(BN_num_bytes(key.Private->Modulus.Get()));
    std::vector<unsigned char> in(size, 0x35), out(size);
    // A zero top byte keeps the input, read as a big-endian number, below the modulus, which an
    // unpadded RSA operation needs.
    in[0] = 0;
    for (auto _ : state) {
        // outLen goes in as the buffer's size and comes back as the output length, so it is reset
        // every iteration.
        size_t outLen = out.size();
        benchmark::DoNotOptimize(EVP_PKEY_decrypt(ctx, out.data(), &outLen, in.data(), in.size()));
    }
    EVP_PKEY_CTX_free(ctx);
}

// Keeps the mean real time of each run, to print the ratios at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // For repeated benchmarks only the median aggregate is kept; a benchmark run once keeps its
    // iteration run. Keys are function name, slash, arguments: "BM_PlainCall/64", or
    // "BM_RawRSAPrivate/" when there are none.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (!r.error_occurred && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
                times[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Times are per iteration in each benchmark's own unit, so a ratio only holds between two
    // benchmarks set to the same unit.
    std::map<std::string, double> times;
};

}  // namespace

// Calls share the machine with everything else running: each size runs plain and
// enveloped back to back, five times, and the medians are compared.
void CallSettings(benchmark::internal::Benchmark* b) {
    // Real time, since the calls' work also happens on the routers' threads; aggregates only, so
    // the reporter receives the median instead of each repetition.
    b->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

// Registered at run time, after Initialize and before RunSpecifiedBenchmarks, which runs them in
// this order.
void CallPairs() {
    for (int64_t size : {64, 1024, 8192}) {
        benchmark::RegisterBenchmark("BM_PlainCall", BM_PlainCall)->Arg(size)->Apply(CallSettings);
        benchmark::RegisterBenchmark("BM_SymmetricCall", BM_SymmetricCall)->Arg(size)->Apply(CallSettings);
    }
}

BENCHMARK(BM_WrapSymmetric)->Arg(64)->Arg(8192);
BENCHMARK(BM_OpenSymmetric)->Arg(64)->Arg(8192);
BENCHMARK(BM_PlainCommandRoundTrip)->Arg(64)->Arg(8192);
// Microseconds like BM_RawRSAPrivate, so main's ratio compares like units; the sizes match the
// ones main looks up.
BENCHMARK(BM_OpenPublicKeyEnvelope)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawRSAPrivate)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CallPairs();
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Prints reference over ours; with times, plain time over symmetric time equals the symmetric
    // call rate over the plain one.
    auto ratio = [&](const std::string& ours, const std::string& reference, const char* what) {
        auto a = reporter.times.find(ours);
        auto b = reporter.times.find(reference);
        // Nothing is printed when either run is missing, for instance filtered out by
        // --benchmark_filter, or when ours is zero, which would divide by zero.
        if (a == reporter.times.end() || b == reporter.times.end() || a->second <= 0) return;
        std::printf("%-58s %.3f\n", what, b->second / a->second);
    };
    // These strings must match the arguments given in CallPairs, since the reporter's keys are
    // built from them.
    for (const char* size : {"64", "1024", "8192"}) {
        const std::string label = std::string("symmetric call rate / plain call rate, ") + size + " bytes:";
        ratio("BM_SymmetricCall/" + std::string(size), "BM_PlainCall/" + std::string(size), label.c_str());
    }
    for (const char* size : {"64", "1024"}) {
        const std::string label = std::string("raw RSA private time / kind-1 open time, ") + size + " bytes:";
        // The reference key ends in a bare slash because BM_RawRSAPrivate takes no argument.
        ratio("BM_OpenPublicKeyEnvelope/" + std::string(size), "BM_RawRSAPrivate/", label.c_str());
    }
    return 0;
}
