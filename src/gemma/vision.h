// The on-device model with its vision projector: loading the model server with the projector in
// the shared slot (runtime.h), keeping it while an image task wants it, chat requests with images,
// and the warm-up and release around the vocabulary import from screenshots.
//
//   auto reply = gemma::ensure_vision(params, &schema);   // blocking; loads the vision server if needed
//   gemma::prepare_vocab_import();                        // returns at once; warm-ups on threads
//   gemma::release_vocab_import();                        // stops a vision server unless a reading runs
//
// The vision-wanted flag is read once, after a vision server started: a release during the load
// makes the load stop its server ("gemma: vision loaded after its window closed, dropped").
// Lock order as in runtime.h: LOAD_LOCK, then RUNTIME. Safe from any thread.
#pragma once

#include <atomic>
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "local_llm/chat.h"
#include "local_llm/error.h"

namespace orvalo::gemma {

// True while a screenshot reading runs; the reading claims it with an atomic swap.
extern std::atomic<bool> VOCAB_IMPORT_BUSY;

// Whether an image task wants the model loaded with the projector.
bool vision_wanted();
void set_vision_wanted(bool wanted);

// Makes the held model a vision server (nothing when it already is): stops a text-only server,
// starts one with the projector and, while the vision-wanted flag is set, stores it. Blocking.
std::expected<void, local_llm::Error> load_with_vision();
// A background thread's body: load_with_vision, a failure logged as "gemma: vision preload failed: {}".
void preload_vision();

// The reply to a chat request run on a vision server. Errors in order: "the on-device
// intelligence pack is not installed", "the on-device vision add-on is not installed", the memory
// message, "gemma vision load task failed: {}", the load's error, "gemma runtime lock poisoned",
// "gemma: model went away", the chat request's errors. Sets the vision-wanted flag. Blocking.
std::expected<std::string, local_llm::Error> ensure_vision(const local_llm::ChatParams& params,
                                                          const nlohmann::json* response_schema);

// A user message with `text` as its content and `image_address` ("data:...") as its one image.
local_llm::ChatMessage user_image_message(std::string text, std::string image_address);

// Starts the text-recognition warm-up and, when the pack and projector are installed and the
// memory suffices, the vision preload, each on a detached thread. Returns at once.
void prepare_vocab_import();
// Unless a reading runs: clears the vision-wanted flag and stops a held vision server ("gemma:
// released the vision sidecar"); a text-only server stays.
void release_vocab_import();

}  // namespace orvalo::gemma
