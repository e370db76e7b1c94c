/* A shared library with none of the functions of any picture library: installed under a
   picture library's soname, it loads and then lacks every function looked up in it. */

int zv_functionless_library(void) {
    return 0;
}
