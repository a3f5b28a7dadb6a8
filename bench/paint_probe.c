// Watches the X display for the first painted splash frame. It grabs the whole screen again and
// again (MIT-SHM) and counts, on a grid of every other pixel, the dark pixels of the splash page
// and the warm ones of its glow. The screen's root is white (Xvfb -wr) and an unpainted window is
// light, so a frame counts as painted once the dark pixels cover most of a window of the given
// size and the glow covers a share of it.
//
//   paint_probe WIDTH HEIGHT LIMIT_SECONDS [FRAME.ppm [COUNT_SECONDS]]
//
// Prints "ready" once it watches, then "changed T" at the first frame that differs from the
// first one and "painted T" at the first painted frame (T: CLOCK_MONOTONIC seconds, the clock of
// Python's time.monotonic), or "timeout". The painted frame is written to FRAME.ppm unless that
// is "-". With COUNT_SECONDS it then counts the distinct frames shown in that time, a few
// milliseconds apart, and prints "frames N" (how smoothly the page's animations run).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void write_ppm(const char* path, XImage* image) {
  FILE* f = fopen(path, "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
      fwrite(rgb, 1, 3, f);
    }
  }
  fclose(f);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s WIDTH HEIGHT LIMIT_SECONDS [FRAME.ppm [COUNT_SECONDS]]\n", argv[0]);
    return 2;
  }
  const long area = atol(argv[1]) * atol(argv[2]) / 4;  // grid of every other pixel
  const double limit = atof(argv[3]);
  const char* frame_file = argc > 4 && strcmp(argv[4], "-") != 0 ? argv[4] : NULL;
  const double count_for = argc > 5 ? atof(argv[5]) : 0;
  // A grab costs the X server about a millisecond; the pause leaves it to the program watched.
  const struct timespec pause = {0, 4000000};
  Display* display = XOpenDisplay(NULL);
  if (!display || !XShmQueryExtension(display)) {
    fprintf(stderr, "no X display with MIT-SHM\n");
    return 1;
  }
  int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  XShmSegmentInfo shm;
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                  (unsigned)DefaultDepth(display, screen), ZPixmap, NULL, &shm,
                                  (unsigned)width, (unsigned)height);
  if (!image || image->bits_per_pixel != 32) {
    fprintf(stderr, "needs a 24-bit screen\n");
    return 1;
  }
  shm.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)height, IPC_CREAT | 0600);
  shm.shmaddr = image->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  XShmAttach(display, &shm);
  XSync(display, False);
  shmctl(shm.shmid, IPC_RMID, NULL);  // gone once both ends detach

  XShmGetImage(display, root, image, 0, 0, AllPlanes);
  const size_t bytes = (size_t)image->bytes_per_line * (size_t)height;
  unsigned char* first = malloc(bytes);
  memcpy(first, image->data, bytes);
  printf("ready\n");
  fflush(stdout);

  const double start = now();
  int changed = 0;
  while (now() - start < limit) {
    XShmGetImage(display, root, image, 0, 0, AllPlanes);
    const double t = now();
    if (!changed && memcmp(first, image->data, bytes) != 0) {
      changed = 1;
      printf("changed %.6f\n", t);
      fflush(stdout);
    }
    long dark = 0, warm = 0;
    for (int y = 0; y < height; y += 2) {
      const uint32_t* row = (const uint32_t*)(image->data + (size_t)y * image->bytes_per_line);
      for (int x = 0; x < width; x += 2) {
        uint32_t p = row[x];
        int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        if (r < 150 && g < 150 && b < 150) {
          ++dark;
          if (r - b >= 20) ++warm;
        }
      }
    }
    if (dark >= area * 85 / 100 && warm >= area * 4 / 100) {
      printf("painted %.6f\n", t);
      fflush(stdout);
      if (frame_file) write_ppm(frame_file, image);
      if (count_for > 0) {
        long frames = 0;
        memcpy(first, image->data, bytes);
        for (const double end = now() + count_for; now() < end;) {
          nanosleep(&pause, NULL);
          XShmGetImage(display, root, image, 0, 0, AllPlanes);
          if (memcmp(first, image->data, bytes) != 0) {
            ++frames;
            memcpy(first, image->data, bytes);
          }
        }
        printf("frames %ld\n", frames);
      }
      return 0;
    }
    nanosleep(&pause, NULL);
  }
  printf("timeout\n");
  return 0;
}
