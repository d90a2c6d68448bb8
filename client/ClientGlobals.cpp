#include "client/ClientGlobals.h"

TClientEngine::TClientEngine(TEngineConfig Config, IEngineEvents& Sink)
    : config_(std::move(Config)), events_(Sink) {}

TClientEngine::~TClientEngine() = default;
