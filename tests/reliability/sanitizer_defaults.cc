// Linked into kelvo by the sanitizer build only. The tests run kelvo with
// an environment of their own and often in the background, where standard
// error leads nowhere, so the options that send every report to a file in
// the build tree are compiled in as well as given in ASAN_OPTIONS and
// UBSAN_OPTIONS by `make check-asan`. That target fails when the directory
// is not empty afterwards.

extern "C" const char* __asan_default_options() {
  return "log_path=" KELVO_SANITIZER_REPORTS "/asan:exitcode=86:detect_leaks=1";
}

extern "C" const char* __ubsan_default_options() {
  return "log_path=" KELVO_SANITIZER_REPORTS
         "/ubsan:exitcode=86:halt_on_error=1:print_stacktrace=1";
}
