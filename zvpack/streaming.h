#pragma once

// zvpack's pictures read a row at a time, for sources of any size in little memory.

#include "common/image_buffer.h"
#include "common/pictures/picture.h"
#include "zvpack/pack_settings.h"
#include "zvpack/pipeline.h"

// Reads the file as read_picture does, with the same statuses, streaming its rows through
// the row stages of the pipeline and scaling when its kind allows: streamed then holds the
// picture after them or, unscaled, the part of it that packing and filtering read (equal
// sizes and placement follow from it as from the whole picture). Otherwise streamed has no
// pixels and whole holds the picture as read_picture gives it, to go through every stage.
[[nodiscard]] int read_streamed_picture(const char* path, const PackSettings& settings,
                                        const DecodeReduction& reduction, PipelinePicture& streamed,
                                        DecodedPicture& whole);
