#pragma once

// Packing the blocks of one line: the first pass that gives each pixel its nearest colour,
// the pair of colours for the block, and the second pass that gives the bit pattern, each
// pass with or without error diffusion.
#include <cstdint>

#include "zvpack/packing_job.h"
#include "zvpack/wavefront.h"

// Packs line index of the job, waiting for the line above where diffusion needs its
// errors.
void pack_line(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int index);

// Packs the count lines from first on (at most kLaneLines) interleaved in one loop,
// each exactly as pack_line packs it.
void pack_line_group(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache, int first,
                     int count);

// Whether a worker that packs the whole job alone can keep its vector lanes busy from the
// first line to the last, each lane taking the next line of its own when one is done: the
// job's lines go kLaneLines at a time, and it has enough of them and long enough ones.
bool packs_rolling(const PackingJob& job);

// Packs every line of the job so, each exactly as pack_line packs it, calling
// line_done(user, index) when line index is complete, in the order of the indices. Where
// the job allows wide lanes and the lines are long and many enough, eight lanes roll.
using LineDone = void (*)(void* user, int index);
void pack_lines_rolling(const PackingJob& job, Wavefront& wavefront, WorkerCache& cache,
                        LineDone line_done, void* user);

// True when every sum of a diffusion with these weights and this noise fits 32 bits.
bool sums_stay_small(const DiffusionWeights& weights, std::uint32_t noise);

// The colours as the search for the nearest colour in vector lanes takes them.
LaneSearchColours lane_search_colours(const PaletteColours& colours,
                                      const RelativeDistances& relative);

// The noise draws of one block under a dither mode.
std::uint64_t draws_per_block(int dither);
