// Reader of Creo frame files (.fra): the key placements of every moving
// component occurrence of a played-back mechanism.
#ifndef BRELVIN_FRAME_FILE_H
#define BRELVIN_FRAME_FILE_H

#include <array>
#include <cstdio>
#include <list>
#include <map>

#include "ComponentPath.h"
#include "ProToolkit.h"

// Key placements of each component occurrence, in the order of the file;
// the paths carry ids and count only, no owner.
using FrameTracks = std::map<ProAsmcomppath, std::list<std::array<double, 16>>, ComponentPathLess>;

// Empties tracks and reads the whole file from its start into them, then
// drops the tracks that do not move. frameCount takes the number after
// "frames:" when there is one, and is then held between 0 and the most keys
// read for one component (counted before the still tracks are dropped). A
// record that does not read as a whole (a count outside 1 to 25, an id or
// number that does not parse, fewer than 12 numbers, the end of the file
// inside it) is passed over.
void read_frame_file(std::FILE* file, FrameTracks& tracks, int& frameCount);

#endif
