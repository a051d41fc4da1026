#include "pngio/pngio.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/fatal.h"
#include "base/heap.h"
#include "base/outfile.h"

extern "C" {
#include <dSFMT.h>
}

namespace {

struct error_context {
    const char* func;
    const char* path;
    const char* stage;
};

// libpng must not return from its error callback; the run ends with the system's own line.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message)
{
    auto* c = static_cast<error_context*>(png_get_error_ptr(png));
    fatal(c->func, c->stage, message, c->path);
}

png_structp as_png(void* p) { return static_cast<png_structp>(p); }
png_infop as_info(void* p) { return static_cast<png_infop>(p); }

}  // namespace

// error_context and the head of greyscale_png_reader must agree for the callback.
static_assert(offsetof(greyscale_png_reader, func) == offsetof(error_context, func));
static_assert(offsetof(greyscale_png_reader, path) == offsetof(error_context, path));
static_assert(offsetof(greyscale_png_reader, stage) == offsetof(error_context, stage));

void greyscale_png_open(greyscale_png_reader* r, const char* func, const char* path)
{
    *r = greyscale_png_reader{func, path, "png_create_read_struct", nullptr, nullptr, nullptr, 0, 0};
    // Not blocking, so that a pipe or a device is refused at once rather than waited on.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fatal(func, "fopen", nullptr, path);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        fatal(func, "fopen", "not a regular file", path);
    }
    r->file = fdopen(fd, "rb");
    if (!r->file) {
        close(fd);
        fatal(func, "fopen", nullptr, path);
    }

    png_byte signature[8];
    if (std::fread(signature, 1, 8, r->file) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        fatal(func, "png_check_sig", nullptr, path);

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, on_png_error, nullptr);
    if (!png) fatal(func, "png_create_read_struct", "out of memory", path);
    r->png = png;
    // The ancillary chunks but tRNS are skipped unread, as nothing here uses them: libpng would
    // otherwise make room for a text chunk as large as it declares itself (a 1 KiB file that
    // declares 2 GiB cost 2 GiB before its refusal) or inflates to.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_infop info = png_create_info_struct(png);
    if (!info) fatal(func, "png_create_info_struct", "out of memory", path);
    r->info = info;
    png_init_io(png, r->file);
    png_set_sig_bytes(png, 8);

    r->stage = "png_read_info";
    png_read_info(png, info);
    png_uint_32 width, height;
    int bit_depth, color_type, interlace_type;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace_type, nullptr, nullptr);

    if (interlace_type != 0) fatal(func, "png_get_IHDR", "should not be interlaced", path);
    png_bytep trans;
    int num_trans;
    png_color_16p trans_color;
    if (png_get_tRNS(png, info, &trans, &num_trans, &trans_color) != 0)
        fatal(func, "png_get_tRNS", "should not contain alpha channel", path);
    if (color_type != 0) fatal(func, "png_get_IHDR", "color type should be grey", path);
    if (bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (bit_depth > 8) fatal(func, "png_get_IHDR", "bit depth should be <= 8", path);

    r->stage = "png_read_update_info";
    png_read_update_info(png, info);
    r->stage = "png_read_row";
    // PNG limits both sizes to 2^31 - 1, so they fit an int.
    r->width = static_cast<int>(width);
    r->height = static_cast<int>(height);
}

void greyscale_png_require_size(const greyscale_png_reader* r, int rows, int cols)
{
    if (r->height != rows || r->width != cols)
        fatal(r->func, "png_get_IHDR", "should have the width and height of the first slice", r->path);
}

void greyscale_png_read_row(greyscale_png_reader* r, unsigned char* row)
{
    png_read_row(as_png(r->png), row, nullptr);
}

void greyscale_png_close(greyscale_png_reader* r)
{
    png_structp png = as_png(r->png);
    png_infop info = as_info(r->info);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(r->file);
    r->png = r->info = nullptr;
    r->file = nullptr;
}

bytematrix greyscale_png_2_bytematrix(const char* path)
{
    greyscale_png_reader r;
    greyscale_png_open(&r, "greyscale_png_2_bytematrix", path);
    bytematrix m = bytematrix_make(r.height, r.width);
    for (int i = 0; i < r.height; i++) greyscale_png_read_row(&r, m.row[i]);
    greyscale_png_close(&r);
    return m;
}

namespace {

void read_into(greyscale_png_reader* r, unsigned char* destination)
{
    for (int i = 0; i < r->height; i++)
        greyscale_png_read_row(r, destination + static_cast<size_t>(i) * r->width);
    greyscale_png_close(r);
}

}  // namespace

void greyscale_png_2_bytematrix(const char* path, unsigned char* destination)
{
    greyscale_png_reader r;
    greyscale_png_open(&r, "greyscale_png_2_bytematrix", path);
    read_into(&r, destination);
}

void greyscale_png_2_bytematrix(const char* path, unsigned char* destination, int rows, int cols)
{
    greyscale_png_reader r;
    greyscale_png_open(&r, "greyscale_png_2_bytematrix", path);
    greyscale_png_require_size(&r, rows, cols);
    read_into(&r, destination);
}

namespace {

// Write state with the checks of both writers; libpng's callbacks refer to it, so it must stay
// where it was declared until the write ends.
struct png_writer {
    error_context context;
    outfile file;
    png_structp png;
    png_infop info;
};

// Every failure after the file is opened removes it before the run ends.
[[noreturn]] void writer_fatal(png_writer* w, const char* call, const char* reason)
{
    outfile_discard(&w->file);
    fatal(w->context.func, call, reason, w->context.path);
}

[[noreturn]] void on_png_write_error(png_structp png, png_const_charp message)
{
    auto* w = static_cast<png_writer*>(png_get_error_ptr(png));
    writer_fatal(w, w->context.stage, message);
}

void on_png_write(png_structp png, png_bytep data, png_size_t length)
{
    outfile_write(&static_cast<png_writer*>(png_get_io_ptr(png))->file, data, length);
}

// The file is complete only when it is closed; nothing to push out before.
void on_png_flush(png_structp) {}

// Several of libpng's compressed blocks (8 KiB each) to a write.
constexpr size_t png_buffer_size = size_t{64} << 10;

void writer_open(png_writer* w, const char* func, const char* path, int rows, int cols, int bit_depth)
{
    w->context = error_context{func, path, "png_create_write_struct"};
    outfile_open(&w->file, func, path, png_buffer_size);
    w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w, on_png_write_error, nullptr);
    if (!w->png) writer_fatal(w, "png_create_write_struct", "out of memory");
    w->info = png_create_info_struct(w->png);
    if (!w->info) writer_fatal(w, "png_create_info_struct", "out of memory");
    png_set_write_fn(w->png, w, on_png_write, on_png_flush);
    png_set_compression_level(w->png, 1);
    // A filter mask, not a filter number: 0 would leave libpng free to choose per row.
    png_set_filter(w->png, 0, PNG_FILTER_NONE);
    w->context.stage = "png_set_IHDR";
    png_set_IHDR(w->png, w->info, cols, rows, bit_depth, 0, 0, 0, 0);
    w->context.stage = "png_write_info";
    png_write_info(w->png, w->info);
    w->context.stage = "png_write_row";
}

void writer_close(png_writer* w)
{
    w->context.stage = "png_write_end";
    png_write_end(w->png, nullptr);
    png_destroy_write_struct(&w->png, &w->info);
    outfile_close(&w->file);
}

}  // namespace

void bytematrix_2_greyscale_png(const unsigned char* data, int rows, int cols, const char* path)
{
    png_writer w;
    writer_open(&w, "bytematrix_2_greyscale_png", path, rows, cols, 8);
    for (int i = 0; i < rows; i++) png_write_row(w.png, data + static_cast<size_t>(i) * cols);
    writer_close(&w);
}

void random_2_binary_png(int rows, int cols, double density, const char* path)
{
    png_writer w;
    writer_open(&w, "random_2_binary_png", path, rows, cols, 1);
    png_set_packing(w.png);
    auto* row = static_cast<unsigned char*>(heap_allocate_zeroed(static_cast<size_t>(cols), 1));
    if (!row) {
        outfile_discard(&w.file);
        fatal("random_2_binary_png", "heap_allocate_zeroed", "out of memory");
    }
    dsfmt_gv_init_gen_rand(0);
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < cols; j++) {
            double u = dsfmt_gv_genrand_close1_open2() - 1.0;
            row[j] = density > u ? 255 : 0;
        }
        png_write_row(w.png, row);
    }
    heap_release(row);
    writer_close(&w);
}
