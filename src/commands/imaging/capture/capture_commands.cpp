/*
 * Registers the capture family's commands: screen rectangles saved as BMP, BMP/JPEG/PNG
 * conversions, JPEG resizing and size queries, and one scan from a scanner. Screen copies come
 * from x11::copyScreen as ARGB words; fromPixels turns them into a QImage that pictures::save
 * writes. Conversions load with pictures::load and save under another Kind. Scanner listing and
 * scanning run on the state's scanner worker through inBackground, which waits while the movie
 * plays on and shares cancelScan with the scan. The family sets the window host when it is made
 * and the chrome host in a later hook.
 */
#include "commands/imaging/capture/capture_commands.h"

#include <QInputDialog>
#include <QLabel>
#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/log.h"
#include "bridge/message_box.h"
#include "bridge/nested_wait.h"
#include "commands/window/chrome_host.h"
#include "commands/window/window_host.h"
#include "imaging/file_names.h"
#include "imaging/picture_files.h"
#include "imaging/resample.h"
#include "platform/scanner/sane_scanner.h"
#include "platform/x11/screen_copy.h"

namespace vantorel {
namespace {

constexpr const char* kFamily = "capture";
namespace pictures = imaging::pictures;
using pictures::Kind;

// Pictures beyond this many pixels are refused rather than allocated.
constexpr int64_t kLargestPicture = int64_t(1) << 26;

// Used when vantorel.bmptojpg gives no quality.
constexpr int kDefaultJpegQuality = 90;
// The PNG level passed to the saver for the strongest compression.
constexpr int kPngLevel = 9;

// The check applies only when both sides are positive; 8192 x 8192 = 67,108,864 pixels is exactly
// the limit and passes, while 10000 x 10000 is refused.
void checkSize(int64_t width, int64_t height) {
  if (width > 0 && height > 0 && width * height > kLargestPicture)
    throw CommandError("A picture of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is too large");
}

// argb must hold width * height words, row after row; rows are copied one by one because a QImage
// scan line may be longer than the row. A non-positive size gives a null image.
QImage fromPixels(int width, int height, const std::vector<uint32_t>& argb) {
  if (width <= 0 || height <= 0) return QImage();
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    std::copy_n(argb.begin() + int64_t(y) * width, width,
                reinterpret_cast<uint32_t*>(image.scanLine(y)));
  return image;
}

imaging::Pixels toPixels(const QImage& image) {
  // The conversion to ARGB32 gives one 32-bit word per pixel, matching the argb layout that is
  // copied row by row.
  const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
  imaging::Pixels p;
  p.width = rgb.width();
  p.height = rgb.height();
  p.argb.resize(size_t(p.width) * size_t(p.height));
  for (int y = 0; y < p.height; ++y)
    std::copy_n(reinterpret_cast<const uint32_t*>(rgb.constScanLine(y)), p.width,
                p.argb.begin() + int64_t(y) * p.width);
  return p;
}

// The screen copy routine of the four capture commands: a width or height
// of 0 (or less) gives the empty bitmap, which is still saved. X11 has no
// windows that a copy of the root window leaves out, so both raster
// operations copy what the display shows.
void saveScreenRect(int x, int y, int width, int height, const std::string& path) {
  // Negative sizes pass checkSize and produce the empty bitmap below.
  checkSize(width, height);
  QImage image;
  if (width > 0 && height > 0) {
    try {
      image = fromPixels(width, height, x11::copyScreen(x, y, width, height));
    } catch (const x11::ScreenCopyError& e) {
      throw CommandError(e.what());
    }
  }
  // A null image (an empty rectangle) is still handed to the saver.
  pictures::save(image, path, Kind::Bmp);
}

// The movie area on the screen: the player's client rectangle in screen
// pixels.
QRect movieArea(CaptureState& state) {
  // Both the host and the child widget named "ShockwaveFlash1" are optional; if either is missing
  // the command fails.
  QWidget* window = state.host ? state.host->window() : nullptr;
  QWidget* movie = window ? window->findChild<QWidget*>("ShockwaveFlash1") : nullptr;
  if (!movie) throw CommandError("There is no movie area to copy");
  // Logical widget geometry is multiplied by the device pixel ratio; with ratio 2, a widget at
  // (100, 50) sized 640 x 480 gives (200, 100, 1280, 960).
  const qreal ratio = movie->devicePixelRatioF();
  const QPoint origin = movie->mapToGlobal(QPoint(0, 0));
  return QRect(int(origin.x() * ratio), int(origin.y() * ratio), int(movie->width() * ratio),
               int(movie->height() * ratio));
}

// "true" reduces to a 256-colour palette, "false" makes 24-bit colour; any
// other word keeps the picture as loaded.
QImage withPngColours(const QImage& image, const std::string& palette) {
  if (palette == "true") return image.convertToFormat(QImage::Format_Indexed8);
  if (palette == "false") return image.convertToFormat(QImage::Format_RGB32);
  return image;
}

// Pixels of the key colour become clear. Without a named colour the bottom
// left pixel's colour is taken, as the picture classes choose it.
QImage withTransparency(QImage image, const std::string& colour) {
  if (colour.empty() || image.isNull()) return image;
  // key carries a zero alpha byte, so writing it back both keeps the colour and makes the pixel
  // clear.
  QRgb key;
  if (colour == "black")
    key = 0x000000;
  else if (colour == "fuchsia")
    key = 0xff00ff;
  else if (colour == "white")
    key = 0xffffff;
  else
    key = image.pixel(0, image.height() - 1) & 0xffffff;
  // For a paletted picture only the colour-table entries change; every pixel that uses a matching
  // entry turns clear.
  if (image.format() == QImage::Format_Indexed8) {
    QList<QRgb> table = image.colorTable();
    for (QRgb& entry : table)
      if ((entry & 0xffffff) == key) entry = key;  // alpha 0
    image.setColorTable(table);
    return image;
  }
  // Other formats become ARGB32 so that each pixel can hold its own alpha.
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((line[x] & 0xffffff) == key) line[x] = key;
  }
  return image;
}

// Runs `work` on the family's worker while the movie plays on; answers its
// result or throws its error.
template <typename T>
T inBackground(CaptureState& state, std::function<T()> work) {
  // One scanner job at a time; a second command while the worker runs is refused.
  if (state.scanner.running()) throw CommandError("The scanner is busy with another command");
  state.cancelScan = false;
  // Result, error and done flag are shared pointers, so the job can still write them if the
  // waiting side has already thrown.
  auto result = std::make_shared<std::optional<T>>();
  auto error = std::make_shared<std::exception_ptr>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  state.scanner.start([work = std::move(work), result, error, done](std::stop_token) {
    try {
      *result = work();
    } catch (...) {
      *error = std::current_exception();
    }
    *done = true;
  });
  // waitFor is asked to wait forever; a false answer is treated as the application closing.
  const bool finished = waitFor([done] { return done->load(); }, kWaitForever);
  if (!finished) {
    // Setting cancelScan before stopping lets a running scan that watches the flag give up.
    state.cancelScan = true;
    state.scanner.stop();
    throw CommandError("The scan was stopped: the application is closing");
  }
  if (*error) {
    // Only std::exception errors are turned into CommandError; anything else is rethrown as it
    // was.
    try {
      std::rethrow_exception(*error);
    } catch (const std::exception& e) {
      throw CommandError(e.what());
    }
  }
  return std::move(**result);
}

// The device chooser. Unattended runs take the first device. A person who
// cancels is asked once more; a second cancel chooses nothing.
std::optional<std::string> chooseScanner(const std::vector<scanner::Device>& devices,
                                         QWidget* parent) {
  QStringList labels;
  for (const scanner::Device& d : devices) labels << QString::fromStdString(d.label());
  // Unattended runs log the labels and the choice, "Cancel" when there is no device, and never
  // show the dialog.
  if (unattended()) {
    const std::string chosen = devices.empty() ? "Cancel" : devices.front().label();
    log::always("scannerchooser Select Source [" + labels.join(" | ").toStdString() + "] -> " +
                chosen);
    if (devices.empty()) return std::nullopt;
    return devices.front().name;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The dialog runs inside a NestedWait, and cancelling twice ends with no device.
    NestedWait wait;
    bool ok = false;
    const QString item =
        QInputDialog::getItem(parent, "Select Source", "Sources:", labels, 0, false, &ok);
    if (ok) {
      // The device is found by its label, so with duplicate labels the first device with that
      // label is taken.
      const qsizetype index = labels.indexOf(item);
      if (index >= 0) return devices[size_t(index)].name;
    }
  }
  return std::nullopt;
}

// The last scanned picture on the panel beneath the player ("Image1").
void showScanned(CaptureState& state, const QImage& image) {
  QWidget* panel = state.chrome ? state.chrome->panel() : nullptr;
  if (!panel) return;
  // A label from an earlier scan is reused; only direct children of the panel are searched.
  auto* label = panel->findChild<QLabel*>("Image1", Qt::FindDirectChildrenOnly);
  if (!label) {
    label = new QLabel(panel);
    label->setObjectName("Image1");
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  label->setGeometry(panel->rect());
  // A null image (nothing scanned) gives an empty pixmap, which clears the earlier picture.
  label->setPixmap(QPixmap::fromImage(image));
  // lower() puts the label beneath the panel's other children.
  label->lower();
  label->show();
}

void acquire(Call& call, CaptureState& state) {
  // The path is read first, so a bad path fails before any scanner work starts.
  const std::string path = call.path(1);
  QWidget* parent = state.host ? state.host->window() : nullptr;
  const auto devices =
      inBackground<std::vector<scanner::Device>>(state, [] { return scanner::devices(); });
  QImage image;
  if (const std::optional<std::string> device = chooseScanner(devices, parent)) {
    const scanner::Picture picture = inBackground<scanner::Picture>(
        state, [&state, name = *device] { return scanner::scan(name, state.cancelScan); });
    image = fromPixels(picture.width, picture.height, picture.argb);
  }
  // With no device chosen the null image is still saved as an empty BMP.
  pictures::save(image, path, Kind::Bmp);
  showScanned(state, image);
}

void bmpToJpeg(const std::string& path, std::optional<int64_t> quality) {
  const QImage image = pictures::load(path, Kind::Bmp);
  // Qualities outside 1..100 take the nearest end.
  const int q = quality ? int(std::clamp<int64_t>(*quality, 1, 100)) : kDefaultJpegQuality;
  // The target keeps the source's name with its extension changed to ".jpg".
  pictures::save(image, imaging::changeFileExt(path, ".jpg"), Kind::Jpeg, q);
}

}  // namespace

void addCaptureCommands(CommandTable& table, CaptureState& state) {
  using P = ParamSpec;
  const ParamMode N = ParamMode::Name;
  // The capturing commands keep this pointer to the state, which must outlive the table's
  // commands.
  CaptureState* s = &state;
  table.add({"vantorel.savebmp",
             kFamily,
             {P{"x"}, P{"y"}, P{"width"}, P{"height"}, P{"BMP file"}},
             "Saves the screen rectangle (screen pixels), every window on it included, as a BMP "
             "picture. A width or height of 0 saves an empty picture.",
             [](Call& c) {
               const int x = c.integer32(1), y = c.integer32(2);
               const int w = c.integer32(3), h = c.integer32(4);
               saveScreenRect(x, y, w, h, c.path(5));
             }});
  table.add({"vantorel.savebmp_alt",
             kFamily,
             {P{"x"}, P{"y"}, P{"width"}, P{"height"}, P{"BMP file"}},
             "The same as \"vantorel.savebmp\" (the X11 screen has no windows that one copy "
             "leaves out and the other takes).",
             [](Call& c) {
               const int x = c.integer32(1), y = c.integer32(2);
               const int w = c.integer32(3), h = c.integer32(4);
               saveScreenRect(x, y, w, h, c.path(5));
             }});
  table.add({"vantorel.savebmp_movie",
             kFamily,
             {P{"BMP file"}},
             "Saves the movie's area of the screen as a BMP picture, with whatever lies on top "
             "of it.",
             [s](Call& c) {
               // The path is read before the movie area, so a bad path is reported first.
               const std::string path = c.path(1);
               const QRect area = movieArea(*s);
               saveScreenRect(area.x(), area.y(), area.width(), area.height(), path);
             }});
  table.add({"vantorel.savebmp_moviearea",
             kFamily,
             {P{"x"}, P{"y"}, P{"width"}, P{"height"}, P{"BMP file"}},
             "Saves the screen rectangle at (x, y) from the movie area's top-left corner as a BMP "
             "picture; the rectangle may reach beyond the movie area.",
             [s](Call& c) {
               const int x = c.integer32(1), y = c.integer32(2);
               const int w = c.integer32(3), h = c.integer32(4);
               const std::string path = c.path(5);
               const QRect area = movieArea(*s);
               // x and y may be negative or larger than the area, reaching beyond the movie area.
               saveScreenRect(area.x() + x, area.y() + y, w, h, path);
             }});
  table.add({"vantorel.bmptojpg",
             kFamily,
             {P{"BMP file"}},
             "Saves the BMP picture as a JPEG picture (quality 90) beside it: the same name with "
             "the extension \".jpg\".",
             [](Call& c) { bmpToJpeg(c.path(1), std::nullopt); }});
  table.add({"vantorel.bmptojpg_adv",
             kFamily,
             {P{"BMP file"}, P{"quality"}},
             "As \"vantorel.bmptojpg\" with a JPEG quality of 1 to 100 (values beyond take the "
             "nearest end).",
             [](Call& c) {
               const std::string path = c.path(1);
               const int64_t quality = c.integer(2);
               bmpToJpeg(path, quality);
             }});
  table.add({"vantorel.jpgtobmp",
             kFamily,
             {P{"JPEG file"}},
             "Saves the JPEG picture as a BMP picture beside it: the same name with the extension "
             "\".bmp\".",
             [](Call& c) {
               const std::string path = c.path(1);
               const QImage image = pictures::load(path, Kind::Jpeg);
               pictures::save(image, imaging::changeFileExt(path, ".bmp"), Kind::Bmp);
             }});
  table.add({"vantorel.bmptopng",
             kFamily,
             {P{"BMP file"}, P{"PNG file"}, P{"palette"}, P{"transparent colour"}},
             "Saves the BMP picture as a PNG picture (strongest compression). Palette \"true\": "
             "256 colours, \"false\": 24-bit colour, else as loaded. Transparent colour "
             "\"black\", \"fuchsia\" or \"white\" becomes clear; other text the bottom-left "
             "pixel's colour; empty text none.",
             [](Call& c) {
               const std::string source = c.path(1);
               const std::string target = c.path(2);
               const std::string palette = c.value(3);
               const std::string transparent = c.value(4);
               // Colours are set before transparency, so with palette "true" the key colour is
               // cleared in the 256-colour table.
               const QImage image = withTransparency(
                   withPngColours(pictures::load(source, Kind::Bmp), palette), transparent);
               pictures::save(image, target, Kind::Png, kPngLevel);
             }});
  table.add({"vantorel.setjpgsize",
             kFamily,
             {P{"JPEG file"}, P{"width"}, P{"height"}, P{"BMP file"}, P{"mode"}},
             "Resizes the JPEG picture to width x height pixels (mode 1 nearest neighbour, 2 "
             "draft averaging, 3 cubic spline; numbers read leniently) and saves it as a BMP "
             "picture under the name given, whatever its extension.",
             [](Call& c) {
               const std::string source = c.path(1);
               const Separators sep = localeSeparators();
               // Width, height and mode are read leniently, with the locale's decimal and
               // thousands separators.
               const int64_t width = lenientInteger(c.value(2), sep.decimal, sep.thousands);
               const int64_t height = lenientInteger(c.value(3), sep.decimal, sep.thousands);
               const std::string target = c.path(4);
               const int64_t mode = lenientInteger(c.value(5), sep.decimal, sep.thousands);
               // The size is checked before the JPEG is loaded, so a too-large request fails
               // without reading the file.
               checkSize(width, height);
               const QImage image = pictures::load(source, Kind::Jpeg);
               QImage result;
               // A width or height of 0 or less leaves result null, and an empty BMP is saved.
               if (width > 0 && height > 0) {
                 if (mode >= 1 && mode <= 3) {
                   const imaging::Pixels p =
                       imaging::resample(toPixels(image), int(width), int(height),
                                         static_cast<imaging::ResampleMode>(mode));
                   result = fromPixels(p.width, p.height, p.argb);
                 } else {
                   // Another mode transfers nothing onto the new picture.
                   result = QImage(int(width), int(height), QImage::Format_RGB32);
                   result.fill(Qt::black);
                 }
               }
               pictures::save(result, target, Kind::Bmp);
             }});
  table.add({"vantorel.getjpgsize",
             kFamily,
             {P{"JPEG file"}, P{"width variable", N}, P{"height variable", N}},
             "Writes the JPEG picture's width and then its height, in pixels.",
             [](Call& c) {
               const std::string path = c.path(1);
               const std::string width = c.name(2);
               const std::string height = c.name(3);
               // Only the size is read from the file; nothing is written until both values are
               // known.
               const QSize size = pictures::jpegSize(path);
               c.write(width, std::to_string(size.width()));
               c.write(height, std::to_string(size.height()));
             }});
  table.add({"vantorel.twain_acquire",
             kFamily,
             {P{"BMP file"}},
             "Scans one picture with a scanner the user picks (unattended: the first one) and "
             "saves it as a BMP picture; without a scanner, or when the choice is cancelled, an "
             "empty picture. The clipboard is left alone.",
             [s](Call& c) { acquire(c, *s); }});
}

const Family& captureFamily() {
  static const Family family = makeFamily<CaptureState>(
      "capture",
      [](FamilyContext& ctx) {
        auto state = std::make_unique<CaptureState>();
        // The window host may be absent; movieArea and the scanner dialog then have no window to
        // use.
        state->host = ctx.find<WindowHost>();
        return state;
      },
      addCaptureCommands,
      [](CaptureState& state, FamilyContext& ctx) { state.chrome = ctx.find<ChromeHost>(); });
  return family;
}

}  // namespace vantorel
