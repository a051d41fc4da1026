// The checks of fuzz_streams (fuzz/fuzz_streams.cpp): every finished record of a slice stream and
// every image built in one pass, against the reference labeller and against the whole-volume
// (whole-image) pass of its flavour. A wrong result ends the run as a crash does.
//
// Built apart from the target, without its coverage feedback: the paths of the checks say nothing
// of the code under test, and a fuzzer that followed them would spend its inputs on them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ls2d/ls2d.h"
#include "ls3d/ls3d.h"
#include "tests/support/reference.h"

namespace fuzz_streams_check {

// The checks of one input. Their views and references keep their room from one record or image
// to the next (a sanitizer's allocator maps every large array afresh, and for the widest records
// that cost more than the checks did) and give it back with the input, so that what an input
// allocates it frees, as libFuzzer's leak detection counts.
class checks {
public:
    checks();
    ~checks();

    // A stream's record once finished. selected: the voxels of the slices added (the others
    // empty); two_valued: no slice had bytes other than fg and bg; mixed: slices were added under
    // the other neighbourhood than the first one's. what names the stream in a report.
    void record(const linesegmentation3d& v, const grid& selected, int nbh, bool two_valued, bool mixed,
                const std::string& what);
    void record(const linesegmentation3dstat& v, const grid& selected, int nbh, bool two_valued, bool mixed,
                const std::string& what);

    // An image built in one pass from the pixels of g, cut from bytes (fg and bg, or other bytes
    // where two_valued is false); the pass over the same runs takes region_alloc.
    void image(const linesegmentation2d& built, const grid& g, const std::vector<unsigned char>& bytes,
               unsigned char fg, unsigned char bg, bool two_valued, int nbh, int region_alloc);
    void image(const linesegmentation2dstat& built, const grid& g, const std::vector<unsigned char>& bytes,
               unsigned char fg, unsigned char bg, bool two_valued, int nbh, int region_alloc);

    struct room;

private:
    std::unique_ptr<room> room_;
};

}  // namespace fuzz_streams_check
