// vkt-shell: stands in for the box-office client shell. It loads the
// ticket-reprint plug-in, creates its main form, hands it the operator's
// login context and shows it.
#include <cstdio>

int main() {
  std::fprintf(stderr, "vkt-shell: not built yet\n");
  return 1;
}
