/* Exits with 0 when the kit converts a text, with its error code otherwise. */
#include <string.h>

#include "login_update/launcher.h"

int main(void) {
  char buffer[16];
  LU_ERROR error = {0};
  const int code = LuAnsiToUtf8("kit", buffer, sizeof buffer, &error);
  return code != LU_OK ? code : strcmp(buffer, "kit") != 0 ? 100 : 0;
}
