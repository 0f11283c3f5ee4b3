// Everything a host of trplayer.dll needs. Start with exports.h and player.h.
#pragma once

#include "trplayer/async_callback.h"
#include "trplayer/audio_analysis.h"
#include "trplayer/decoder_ex.h"
#include "trplayer/exception_sink.h"
#include "trplayer/exports.h"
#include "trplayer/host_audio_processor.h"
#include "trplayer/media_info.h"
#include "trplayer/player.h"
#include "trplayer/player_config.h"
#include "trplayer/player_events.h"
#include "trplayer/player_messages.h"
#include "trplayer/singing_control.h"
#include "trplayer/source_stream.h"
#include "trplayer/thread_cpu_usage_control.h"
