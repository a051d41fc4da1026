// The XML region list of a labelled statbig volume, and its totals on standard output.
#include <cstdio>

#include "base/outfile.h"
#include "ls3d/ls3d.h"

namespace {

constexpr char segment_head[] = "\t\t<linesegment>\n\t\t\t<slice>";
constexpr char after_slice[] = "</slice>\n\t\t\t<row>";
constexpr char after_row[] = "</row>\n\t\t\t<columnstart>";
constexpr char after_start[] = "</columnstart>\n\t\t\t<columnend>";
constexpr char segment_tail[] = "</columnend>\n\t\t</linesegment>\n";
constexpr size_t segment_room =
    sizeof segment_head + sizeof after_slice + sizeof after_row + sizeof after_start + sizeof segment_tail +
    4 * outfile_number_room;
// The root's and a region's opening tags, with every number at its longest, fit in this.
constexpr size_t tag_room = 512;

}  // namespace

void linesegmentation3dstatbig_2_xml(const linesegmentation3dstatbig* v, const char* path)
{
    outfile f;
    outfile_open(&f, "linesegmentation3dstatbig_2_xml", path, outfile_large_buffer);

    char* p = outfile_room(&f, tag_room);
    p = outfile_put_text(p, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<linesegmentation3d slices=\"");
    p = outfile_put_number(p, v->slices);
    p = outfile_put_text(p, "\" rows=\"");
    p = outfile_put_number(p, v->rows);
    p = outfile_put_text(p, "\" cols=\"");
    p = outfile_put_number(p, v->cols);
    p = outfile_put_text(p, "\" regions=\"");
    p = outfile_put_number(p, v->regions);
    p = outfile_put_text(p, "\" linesegments=\"");
    p = outfile_put_number(p, v->linesegments);
    p = outfile_put_text(p, "\" voxels=\"");
    p = outfile_put_number(p, v->voxels);
    p = outfile_put_text(p, "\" surface=\"");
    p = outfile_put_number(p, v->surface);
    f.next = outfile_put_text(p, "\">\n");

    for (int i = 0; i < v->regionarray.count; i++) {
        const region3dstatbig& r = v->regionarray.data[i];
        if (!r.head) continue;
        p = outfile_room(&f, tag_room);
        p = outfile_put_text(p, "\t<region linesegments=\"");
        p = outfile_put_number(p, r.linesegments);
        p = outfile_put_text(p, "\" volume=\"");
        p = outfile_put_number(p, r.volume);
        p = outfile_put_text(p, "\" surface=\"");
        p = outfile_put_number(p, r.surface);
        p = outfile_put_text(p, "\" boundingbox=\"");
        const int32_t box[6] = {r.minslice, r.maxslice, r.minrow, r.maxrow, r.mincol, r.maxcol};
        for (int k = 0; k < 6; k++) {
            if (k) *p++ = ' ';
            p = outfile_put_number(p, box[k]);
        }
        f.next = outfile_put_text(p, "\">\n");
        for (const linesegment3dbig* s = r.head;; s = s->next) {
            p = outfile_room(&f, segment_room);
            p = outfile_put_text(p, segment_head);
            p = outfile_put_number(p, s->slice);
            p = outfile_put_text(p, after_slice);
            p = outfile_put_number(p, s->row);
            p = outfile_put_text(p, after_row);
            p = outfile_put_number(p, s->columnstart);
            p = outfile_put_text(p, after_start);
            p = outfile_put_number(p, s->columnend);
            f.next = outfile_put_text(p, segment_tail);
            if (s == r.tail) break;
        }
        f.next = outfile_put_text(outfile_room(&f, tag_room), "\t</region>\n");
    }
    f.next = outfile_put_text(outfile_room(&f, tag_room), "</linesegmentation3d>\n");
    // The totals claim success: only once the file holds every byte under its name.
    outfile_close(&f);

    std::printf("\nnumber of regions = %lli\n", static_cast<long long>(v->regions));
    std::printf("\nnumber of line segments = %lli\n", static_cast<long long>(v->linesegments));
    std::printf("\nnumber of voxels = %lli\n", static_cast<long long>(v->voxels));
    std::printf("\nsurface = %lli\n", static_cast<long long>(v->surface));
}
