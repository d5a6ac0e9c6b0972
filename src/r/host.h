// R as the host of the layers below src/r: the hooks they report through.
#ifndef QUADRIX_R_HOST_H
#define QUADRIX_R_HOST_H

// Fills hooks::installed() with R's interrupt check, console, generator
// and temporary directory; called once, on R's thread, as the library loads.
void installHostHooks();

#endif
