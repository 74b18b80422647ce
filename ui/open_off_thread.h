#pragma once
#include <cstdint>

namespace halvor {

class CLoaderEngine;

// Opens the engine's link on a thread of its own and returns once the open
// is over, running the window thread's events meanwhile: a node that refuses
// for lack of rights is tried again for about a second and a half
// (CHidLink::kAccessRetryMs), and the window must go on painting and taking
// timer ticks, clicks and notices all that time. The caller makes sure that
// nothing else uses the link until this returns (the worker is stopped).
bool OpenLinkOffThread(CLoaderEngine& engine, uint32_t vendorId, uint32_t productId);

}  // namespace halvor
