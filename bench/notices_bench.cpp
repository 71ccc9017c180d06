// Webhook notices: what handing a notice over costs an engine thread while the
// webhook never answers (the queue full, the oldest dropped at every post),
// and building the message of a cheater with a hundred invalid files.
#include <benchmark/benchmark.h>

#include <string>

#include "notices/discord_message.h"
#include "notices/notice_worker.h"
#include "platform/socket.h"

namespace {

using namespace qvr;

NoticeEvent Cheater(int files) {
    NoticeEvent e;
    e.kind = NoticeKind::CheatFiles;
    e.when = 1797602709;
    e.server = "Benchmark Server";
    e.name = "^1Some**Player**";
    e.address = 0x0C00000A;
    for (int i = 0; i < files; ++i) e.names.push_back("main/zzz_invalid_file_" + std::to_string(i) + ".pk3");
    return e;
}

void BM_NoticePostWebhookStalled(benchmark::State& state) {
    // A listener that never accepts: the connection is made in the kernel's
    // backlog and the request is never answered, so the worker stays stuck on
    // its first notice for the whole run.
    platform::TcpListener stalled;
    uint32_t loopback = 0;
    (void)platform::ParseAddress("127.0.0.1", &loopback);
    if (stalled.Listen(loopback, 0) != 0) {
        state.SkipWithError("no listener");
        return;
    }
    NoticeOptions options;
    options.drainMs = 0;
    NoticeWorker worker([](const std::string&) {}, options);
    (void)worker.Configure("http://127.0.0.1:" + std::to_string(stalled.LocalPort()) + "/api/webhooks/1/t", "all");
    const NoticeEvent e = Cheater(3);
    for (int i = 0; i < 2000; ++i) worker.Post(e);  // fills the queue
    for (auto _ : state) worker.Post(e);
    state.counters["queued"] = static_cast<double>(worker.Counts().queued);
}
BENCHMARK(BM_NoticePostWebhookStalled);

void BM_DiscordMessageCheater100Files(benchmark::State& state) {
    const NoticeEvent e = Cheater(100);
    for (auto _ : state) benchmark::DoNotOptimize(DiscordMessageBody(e));
}
BENCHMARK(BM_DiscordMessageCheater100Files);

}  // namespace

BENCHMARK_MAIN();
