#pragma once

// Pictures put through the pipeline's row stages a row at a time, for sources of any size
// in little memory: zvpack's files as they are decoded, the library's pictures in memory.

#include "common/pictures/picture_rows.h"
#include "zvpack/pack_settings.h"
#include "zvpack/pipeline.h"

// give(user, sink) hands the rows of one picture to sink as a reader does (see RowSink) and
// returns its status. The rows go through the row stages of the pipeline and, when the
// settings scale, through the scaler: streamed then holds the picture after them or,
// unscaled, the part of it that packing and filtering read (equal sizes and placement
// follow from it as from the whole picture), with rows_streamed set for the pipeline's
// remaining stages. Returns give's status; streamed is empty unless it is 0.
[[nodiscard]] int stream_rows(const PackSettings& settings, PipelinePicture& streamed, void* user,
                              int (*give)(void* user, const RowSink& sink));

// Unscaled, the part of a picture of width x height that packing and filtering read: the
// area and the one column and row beyond it that the filter reads. It packs into the bytes
// of the whole picture.
TargetSize unscaled_part(int width, int height);
