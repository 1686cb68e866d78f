#pragma once

// The audio host over ALSA. Endpoints are the PCMs that ALSA's name hints list; a device
// is only ever opened by the name its hint gave (or "default"), never by a text from
// outside, since an ALSA name can define plugins inline.

#include <memory>

#include "core/voice/audio_host.h"

namespace lumivane::core::voice {

std::unique_ptr<AudioHost> make_alsa_host();

}  // namespace lumivane::core::voice
