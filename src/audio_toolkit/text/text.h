// The transcript text filters, applied in this order by every caller that uses more than one:
//
//   text = apply_custom_words(text, custom_words, threshold);   // only when the list is not empty
//   text = filter_transcription_output(text, language);
//   text = apply_dictionary_entries(text, dictionary);
#pragma once

#include "audio_toolkit/text/custom_words.h"
#include "audio_toolkit/text/dictionary.h"
#include "audio_toolkit/text/output_filter.h"
