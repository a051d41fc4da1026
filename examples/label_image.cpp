// orvane's library on a 2D image: reads one greyscale PNG, labels its regions under the
// 8-neighbourhood with 64-bit statistics, prints a line per region and writes the 2D XML region
// list.
//
//     label_image image.png list.xml
//
// Pixels of intensity 128..255 are selected. From the checkout, on slice 16 of the sample stack of
// scripts/sample.sh:
//
//     build/example/label_image build/sample/slice000016.png build/example/image.xml
#include <cstdint>
#include <cstdio>

#include "ls2d/ls2d.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: label_image image.png list.xml\n");
        return 2;
    }

    // The runs of selected pixels of every row; a file that cannot be read ends the process with
    // an "ERROR: " line.
    linesegmentation2dstatbig im = linesegmentation2dstatbig_png_threshbyte_bin_2_ls(argv[1], 128, 255);

    // 0: start with rows region records and grow by as many when needed.
    linesegmentation2dstatbig_cc8(&im, 0);

    // The regions are packed to the front of the array; each one's line segments run from head
    // to tail (the tail's next leads back to the region record, not to a segment). A 2D region's
    // surface is its area in pixels; its perimeter counts the pixel edges it shares with no pixel
    // of its own.
    for (int i = 0; i < im.regionarray.count; i++) {
        const region2dstatbig& r = im.regionarray.data[i];
        int64_t segments = 0;
        for (const linesegment2dbig* s = r.head;; s = s->next) {
            segments++;
            if (s == r.tail) break;
        }
        std::printf("region %d: %lld pixels in %lld line segments, perimeter %lld, rows %d..%d, columns %d..%d\n",
                    i, static_cast<long long>(r.surface), static_cast<long long>(segments),
                    static_cast<long long>(r.perimeter), r.minrow, r.maxrow, r.mincol, r.maxcol);
    }

    // The XML region list, then the four totals on standard output.
    linesegmentation2dstatbig_2_xml(&im, argv[2]);
    linesegmentation2dstatbig_free(&im);
    return 0;
}
