// The XML region list of a labelled statbig volume, and its totals on standard output.
#include <cstdio>

#include "base/fatal.h"
#include "ls3d/ls3d.h"

void linesegmentation3dstatbig_2_xml(const linesegmentation3dstatbig* v, const char* path)
{
    const char* func = "linesegmentation3dstatbig_2_xml";
    std::FILE* f = std::fopen(path, "wb");
    if (!f) fatal(func, "fopen", nullptr, path);
    static char buffer[1 << 16];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);

    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    std::fprintf(f, "<linesegmentation3d");
    std::fprintf(f, " slices=\"%i\"", v->slices);
    std::fprintf(f, " rows=\"%i\"", v->rows);
    std::fprintf(f, " cols=\"%i\"", v->cols);
    std::fprintf(f, " regions=\"%lli\"", static_cast<long long>(v->regions));
    std::fprintf(f, " linesegments=\"%lli\"", static_cast<long long>(v->linesegments));
    std::fprintf(f, " voxels=\"%lli\"", static_cast<long long>(v->voxels));
    std::fprintf(f, " surface=\"%lli\"", static_cast<long long>(v->surface));
    std::fprintf(f, ">\n");

    for (int i = 0; i < v->regionarray.count; i++) {
        const region3dstatbig& r = v->regionarray.data[i];
        if (!r.head) continue;
        std::fprintf(f, "\t<region");
        std::fprintf(f, " linesegments=\"%lli\"", static_cast<long long>(r.linesegments));
        std::fprintf(f, " volume=\"%lli\"", static_cast<long long>(r.volume));
        std::fprintf(f, " surface=\"%lli\"", static_cast<long long>(r.surface));
        std::fprintf(f, " boundingbox=\"%i %i %i %i %i %i\"", r.minslice, r.maxslice, r.minrow, r.maxrow, r.mincol,
                     r.maxcol);
        std::fprintf(f, ">\n");
        for (const linesegment3dbig* s = r.head;; s = s->next) {
            std::fprintf(f, "\t\t<linesegment>\n");
            std::fprintf(f, "\t\t\t<slice>%i</slice>\n", s->slice);
            std::fprintf(f, "\t\t\t<row>%i</row>\n", s->row);
            std::fprintf(f, "\t\t\t<columnstart>%i</columnstart>\n", s->columnstart);
            std::fprintf(f, "\t\t\t<columnend>%i</columnend>\n", s->columnend);
            std::fprintf(f, "\t\t</linesegment>\n");
            if (s == r.tail) break;
        }
        std::fprintf(f, "\t</region>\n");
    }
    std::fprintf(f, "</linesegmentation3d>\n");

    // A full disk shows only when the buffered bytes go out: test both before claiming success.
    bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) fatal(func, "fclose", "write failed", path);

    std::printf("\nnumber of regions = %lli\n", static_cast<long long>(v->regions));
    std::printf("\nnumber of line segments = %lli\n", static_cast<long long>(v->linesegments));
    std::printf("\nnumber of voxels = %lli\n", static_cast<long long>(v->voxels));
    std::printf("\nsurface = %lli\n", static_cast<long long>(v->surface));
}
