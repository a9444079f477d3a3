// Loads like any shared library but offers none of the update functions.
extern "C" int wlk_not_an_update_library()
{
    return 0;
}
