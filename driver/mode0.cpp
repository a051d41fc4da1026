// Mode 0: PNG slices to a statbig line-segment volume, labelled with 64-bit statistics, written
// as an XML region list with its totals.
#include <cstdio>

#include "base/console.h"
#include "driver/driver.h"
#include "ls3d/ls3d.h"

void run_mode0(const settings& s, char* name)
{
    // A name that cannot take the list is refused now, not after the whole stack was labelled.
    format_name(name, "%s-%i-%i-%i.xml", s.prefix, s.thresh_low, s.thresh_high, s.cc_neighborhood);
    linesegmentation3dstatbig_2_xml_probe(name);
    console_printf("\nthresholding pngs to line segments\n");
    linesegmentation3dstatbig v =
        linesegmentation3dstatbig_png_threshbyte_bin_2_ls(s.prefix, s.slices, s.thresh_low_byte, s.thresh_high_byte);
    console_printf("\ncalculating connected components on line segments\n");
    if (s.cc_neighborhood == 26)
        linesegmentation3dstatbig_cc26(&v, s.region_alloc);
    else
        linesegmentation3dstatbig_cc6(&v, s.region_alloc);
    console_printf("\ncreating an xml file that lists the regions\n");
    linesegmentation3dstatbig_2_xml(&v, name);
    console_printf("\n");
    linesegmentation3dstatbig_free(&v);
}
