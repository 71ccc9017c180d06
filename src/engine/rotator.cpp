// The message rotator: says the operator's rotation messages on the server,
// one per interval, in stored or shuffled order, while the engine is under
// control of a server.
//
// DESIGN. LoadRotation (the window's thread or the start worker) and the
// rotator worker share the rotation fields under the rotation lock "RotSema".
// The lock is held only to read or change them: the settings are read before
// it is taken, and the worker copies the message out and says it after
// releasing it, so LoadRotation never waits for a console exchange. The
// shuffle's generator is guarded by the same lock (one lock per name in the
// process, so one generator serves every engine).
#include <ctime>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/scanner_engine.h"
#include "settings/setting_values.h"
#include "settings/settings_store.h"

namespace qvr {

namespace {

constexpr uint64_t ROTATOR_SLEEP_MS = 100;

// Guarded by the rotation lock.
std::mt19937& RotationRandom() {
    static std::mt19937 generator(static_cast<uint32_t>(std::time(nullptr)));
    return generator;
}

// Caller holds the rotation lock.
template <typename List>
void Shuffle(List& list, int32_t count) {
    if (count < 1) return;
    auto& rng = RotationRandom();
    for (int32_t i = 0; i < count; ++i) {
        auto j = static_cast<int32_t>(rng() % static_cast<uint32_t>(count));
        std::swap(list[static_cast<size_t>(i)], list[static_cast<size_t>(j)]);
    }
}

}  // namespace

void ScannerEngine::LoadRotation() {
    std::vector<std::string> messages;
    bool enabled = false;
    int32_t delay = 120, random = 0;
    if (SettingsStore* s = m_services.settings) {
        messages = s->ReadList("ROTLIST", ROTATION_TEXT_MAX + 1);
        enabled = s->ReadNumber("RotatorEnable") != 0;
        delay = RotatorDelaySeconds(s->ReadNumber("RotatorDelay"));
        random = s->ReadNumber("RotatorRand");
    }
    if (messages.size() > static_cast<size_t>(MAX_ROTATION)) messages.resize(MAX_ROTATION);

    std::lock_guard<std::timed_mutex> guard(rotationLock);
    for (auto& slot : rotationList) slot.Clear();
    for (size_t i = 0; i < messages.size(); ++i) rotationList[i] = messages[i];
    rotatorEnabled = enabled;
    rotatorDelay = delay;
    rotatorRandom = random;
    rotationCount = static_cast<int32_t>(messages.size());
    if (random != 0) Shuffle(rotationList, rotationCount);
}

void ScannerEngine::RotatorLoop() {
    rotatorActive = true;
    while (running.load()) {
        std::string message;
        {
            std::lock_guard<std::timed_mutex> guard(rotationLock);
            if (rotatorEnabled.load() && rotationCount != 0 && underControl.load()) {
                if (rotationIndex >= rotationCount || rotationIndex < 0) rotationIndex = 0;
                message = rotationList[static_cast<size_t>(rotationIndex)].str();
                if (++rotationIndex >= rotationCount) {
                    rotationIndex = 0;
                    if (rotatorRandom.load() != 0) {
                        RotationRandom().seed(static_cast<uint32_t>(std::time(nullptr)));
                        Shuffle(rotationList, rotationCount);
                    }
                }
            }
        }
        // A lost message is not said again; the rotation goes on.
        if (!message.empty()) (void)m_rcon.Say(message);

        const int64_t sleeps = static_cast<int64_t>(rotatorDelay.load()) * 10;
        for (int64_t i = 0; i < sleeps; ++i) {
            ReportProgress(WorkLoop::Rotator);
            if (!running.load()) {
                rotatorActive = false;
                return;
            }
            m_clock->SleepMs(ROTATOR_SLEEP_MS);
        }
    }
    rotatorActive = false;
}

}  // namespace qvr
