// The resource check with Allegro's loader behind it: whatever the check
// accepts is loaded, checked for its objects, and its fonts are measured and
// drawn in a text box the size of the main menu's description panel.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "shell/resource_check.h"
#include "shell/widgets.h"

namespace {

void draw_with(FONT *object_font, BITMAP *canvas)
{
    char all[256];
    for (int c = 1; c < 256; c++)
        all[c - 1] = char(c);
    all[255] = '\0';
    FUZZ_CHECK(text_height(object_font) >= 1);
    text_length(object_font, all);
    textout_ex(canvas, object_font, all, 0, 0, 1, 0);

    DIALOG d = {};
    d.proc = font_textbox_proc;
    d.x = 115;
    d.y = 283;
    d.w = 260;
    d.h = 147;
    d.fg = 126;
    d.bg = 1;
    d.dp = all + 31;
    d.dp2 = object_font;
    for (int msg : {MSG_START, MSG_DRAW, MSG_END})
        font_textbox_proc(msg, &d, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_allegro_for_fuzzing();
    static BITMAP *canvas = [] {
        BITMAP *b = create_bitmap(640, 480);
        gui_set_screen(b);
        return b;
    }();
    check_datafile_bytes(data, size, DATAFILE_DATA_ONLY);
    if (check_datafile_bytes(data, size, DATAFILE_PICTURES) != 0)
        return 0;

    static const std::string path = scratch_file("res.dat");
    write_scratch(path, data, size);
    packfile_password(nullptr);
    DATAFILE *loaded = load_datafile(path.c_str());
    FUZZ_CHECK(loaded != nullptr); // what the check passes, Allegro loads
    check_resource_data(loaded);
    for (DATAFILE *object = loaded; object->type != DAT_END; object++)
        if (object->type == DAT_FONT)
            draw_with(static_cast<FONT *>(object->dat), canvas);
    unload_datafile(loaded);
    return 0;
}
