#include "player/render/effects.h"

#include <algorithm>
#include <cmath>

#include "player/swf/filter_blur.h"

namespace vantorel::player::render {
namespace {

// One channel plane of floats.
struct Plane {
  int w = 0, h = 0;
  std::vector<float> v;
  Plane(int width, int height) : w(width), h(height), v(size_t(width) * height, 0.f) {}
  float at(int x, int y) const {
    return x < 0 || y < 0 || x >= w || y >= h ? 0.f : v[size_t(y) * w + x];
  }
  float& operator()(int x, int y) { return v[size_t(y) * w + x]; }
};

Plane alphaOf(const QImage& img) {
  Plane p(img.width(), img.height());
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) p(x, y) = qAlpha(line[x]) / 255.f;
  }
  return p;
}

// A running box average of `size` pixels along one direction.
void boxLine(const float* in, float* out, int n, int stride, int size) {
  int left = (size - 1) / 2, right = size - 1 - left;
  double sum = 0;
  for (int i = -left; i <= right - 1 && i < n; ++i)
    if (i >= 0) sum += in[size_t(i) * stride];
  for (int i = 0; i < n; ++i) {
    int add = i + right, drop = i - left - 1;
    if (add < n) sum += in[size_t(add) * stride];
    if (drop >= 0) sum -= in[size_t(drop) * stride];
    out[size_t(i) * stride] = float(sum / size);
  }
}

int boxWidth(double size) { return filterBoxWidth(size); }

// The player's blur: a box of blurX by blurY pixels applied `passes`
// times, which approaches a Gaussian from the second pass on.
void boxBlur(Plane& p, double bx, double by, int passes) {
  int sx = boxWidth(bx), sy = boxWidth(by);
  std::vector<float> tmp(p.v.size());
  for (int pass = 0; pass < passes; ++pass) {
    if (sx > 1) {
      for (int y = 0; y < p.h; ++y)
        boxLine(&p.v[size_t(y) * p.w], &tmp[size_t(y) * p.w], p.w, 1, sx);
      p.v.swap(tmp);
    }
    if (sy > 1) {
      for (int x = 0; x < p.w; ++x) boxLine(&p.v[size_t(x)], &tmp[size_t(x)], p.h, p.w, sy);
      p.v.swap(tmp);
    }
  }
}

Plane shifted(const Plane& p, double dx, double dy) {
  Plane out(p.w, p.h);
  int ix = int(std::lround(dx)), iy = int(std::lround(dy));
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) out(x, y) = p.at(x - ix, y - iy);
  return out;
}

float clamp01(float v) {
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

struct Premul {
  float r, g, b, a;
};

Premul premulOf(const QColor& c, float coverage = 1) {
  float a = float(c.alphaF()) * coverage;
  return {float(c.redF()) * a, float(c.greenF()) * a, float(c.blueF()) * a, a};
}

QRgb pack(Premul p) {
  auto c = [](float v) { return int(std::lround(clamp01(v) * 255)); };
  int a = c(p.a);
  return qRgba(std::min(c(p.r), a), std::min(c(p.g), a), std::min(c(p.b), a), a);
}

Premul unpack(QRgb v) {
  return {qRed(v) / 255.f, qGreen(v) / 255.f, qBlue(v) / 255.f, qAlpha(v) / 255.f};
}

Premul over(Premul top, Premul below) {
  float k = 1 - top.a;
  return {top.r + below.r * k, top.g + below.g * k, top.b + below.b * k, top.a + below.a * k};
}

Premul scaled(Premul p, float k) {
  return {p.r * k, p.g * k, p.b * k, p.a * k};
}

// 256 premultiplied colours of a gradient filter's ramp.
std::vector<Premul> ramp(const Filter& f) {
  std::vector<Premul> out(256, Premul{0, 0, 0, 0});
  size_t n = std::min(f.gradient.size(), f.ratios.size());
  if (n == 0) return out;
  for (int i = 0; i < 256; ++i) {
    size_t k = 0;
    while (k < n && f.ratios[k] < i) ++k;
    QColor c;
    if (k == 0) {
      c = QColor::fromRgba(f.gradient[0]);
    } else if (k == n) {
      c = QColor::fromRgba(f.gradient[n - 1]);
    } else {
      double span = f.ratios[k] - f.ratios[k - 1];
      double t = span > 0 ? (i - f.ratios[k - 1]) / span : 1;
      QColor a = QColor::fromRgba(f.gradient[k - 1]), b = QColor::fromRgba(f.gradient[k]);
      c = QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                           float(a.greenF() + (b.greenF() - a.greenF()) * t),
                           float(a.blueF() + (b.blueF() - a.blueF()) * t),
                           float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    }
    out[size_t(i)] = premulOf(c);
  }
  return out;
}

// Glow and drop shadow, plain or from a gradient ramp.
void glow(QImage& img, const Filter& f, double scale, bool gradient) {
  Plane a = alphaOf(img);
  Plane g = a;
  if (f.inner)
    for (auto& v : g.v) v = 1 - v;
  double dist = f.distance * scale;
  if (dist != 0) g = shifted(g, std::cos(f.angle) * dist, std::sin(f.angle) * dist);
  if (f.inner && dist != 0) {
    // What moved in from beyond the picture is outside the shape too.
    int ix = int(std::lround(std::cos(f.angle) * dist)),
        iy = int(std::lround(std::sin(f.angle) * dist));
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < g.w; ++x)
        if (x - ix < 0 || y - iy < 0 || x - ix >= g.w || y - iy >= g.h) g(x, y) = 1;
  }
  boxBlur(g, f.blurX * scale, f.blurY * scale, std::max(1, f.passes));
  std::vector<Premul> lut = gradient ? ramp(f) : std::vector<Premul>();
  Premul solid = premulOf(QColor::fromRgba(f.color));
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      Premul src = unpack(line[x]);
      float v = clamp01(g(x, y) * float(f.strength));
      Premul effect = gradient ? lut[size_t(std::lround(v * 255))] : scaled(solid, v);
      Premul out;
      if (f.inner) {
        effect = scaled(effect, src.a);
        if (f.knockout || !f.compositeSource)
          out = effect;
        else
          out = {effect.r + src.r * (1 - effect.a / std::max(src.a, 1e-6f)),
                 effect.g + src.g * (1 - effect.a / std::max(src.a, 1e-6f)),
                 effect.b + src.b * (1 - effect.a / std::max(src.a, 1e-6f)), src.a};
      } else if (f.knockout) {
        out = scaled(effect, 1 - src.a);
      } else if (!f.compositeSource) {
        out = effect;
      } else {
        out = over(src, effect);
      }
      line[x] = pack(out);
    }
  }
}

void bevel(QImage& img, const Filter& f, double scale, bool gradient) {
  Plane a = alphaOf(img);
  Plane b = a;
  boxBlur(b, f.blurX * scale, f.blurY * scale, std::max(1, f.passes));
  double dist = f.distance * scale;
  double dx = std::cos(f.angle) * dist, dy = std::sin(f.angle) * dist;
  Plane lit = shifted(b, dx, dy), dark = shifted(b, -dx, -dy);
  std::vector<Premul> lut = gradient ? ramp(f) : std::vector<Premul>();
  Premul hi = premulOf(QColor::fromRgba(f.highlight)), lo = premulOf(QColor::fromRgba(f.color));
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      Premul src = unpack(line[x]);
      // The first colour shows on the side the angle points away from.
      float d = (lit(x, y) - dark(x, y)) * float(f.strength);
      Premul effect;
      if (gradient) {
        effect = lut[size_t(std::lround(clamp01(0.5f + d / 2) * 255))];
      } else {
        Premul h = scaled(hi, clamp01(d)), s = scaled(lo, clamp01(-d));
        effect = {h.r + s.r, h.g + s.g, h.b + s.b, clamp01(h.a + s.a)};
      }
      // Inner bevels stay on the shape, outer ones around it.
      if (f.onTop) {
        // full: both sides
      } else if (f.inner) {
        effect = scaled(effect, src.a);
      } else {
        effect = scaled(effect, 1 - src.a);
      }
      Premul out;
      // Knockout keeps the bevel alone, on the side it is drawn on.
      if (f.knockout)
        out = effect;
      else if (!f.compositeSource)
        out = effect;
      else
        out = f.inner || f.onTop ? over(effect, src) : over(src, effect);
      line[x] = pack(out);
    }
  }
}

// A worked-out channel value as a whole step of 0 to 255; NaN is 0.
int channelOf(double v) {
  return v > 0 ? (v < 255 ? int(v) : 255) : 0;
}

void colorMatrix(QImage& img, const Filter& f) {
  if (f.matrix.size() < 20) return;
  const double* m = f.matrix.data();
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      QRgb p = qUnpremultiply(line[x]);
      double c[4] = {double(qRed(p)), double(qGreen(p)), double(qBlue(p)), double(qAlpha(p))};
      int o[4];
      for (int i = 0; i < 4; ++i) {
        double v = m[i * 5] * c[0] + m[i * 5 + 1] * c[1] + m[i * 5 + 2] * c[2] +
                   m[i * 5 + 3] * c[3] + m[i * 5 + 4];
        o[i] = channelOf(v);
      }
      line[x] = qPremultiply(qRgba(o[0], o[1], o[2], o[3]));
    }
  }
}

void convolution(QImage& img, const Filter& f) {
  if (f.matrixX <= 0 || f.matrixY <= 0 || f.matrix.size() < size_t(f.matrixX) * f.matrixY) return;
  QImage src = img.copy();
  int w = img.width(), h = img.height();
  int cx = f.matrixX / 2, cy = f.matrixY / 2;
  double divisor = f.divisor == 0 ? 1 : f.divisor;
  QRgb fallback = f.defaultColor;
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (int j = 0; j < f.matrixY; ++j) {
        for (int i = 0; i < f.matrixX; ++i) {
          int sx = x + i - cx, sy = y + j - cy;
          QRgb p;
          if (sx < 0 || sy < 0 || sx >= w || sy >= h) {
            if (!f.clamp) {
              p = fallback;
            } else {
              sx = std::clamp(sx, 0, w - 1), sy = std::clamp(sy, 0, h - 1);
              p = qUnpremultiply(reinterpret_cast<const QRgb*>(src.constScanLine(sy))[sx]);
            }
          } else {
            p = qUnpremultiply(reinterpret_cast<const QRgb*>(src.constScanLine(sy))[sx]);
          }
          double k = f.matrix[size_t(j) * f.matrixX + i];
          sum[0] += k * qRed(p), sum[1] += k * qGreen(p), sum[2] += k * qBlue(p);
          sum[3] += k * qAlpha(p);
        }
      }
      int o[4];
      for (int c = 0; c < 4; ++c) o[c] = channelOf(sum[c] / divisor + f.bias);
      if (f.preserveAlpha) o[3] = qAlpha(qUnpremultiply(line[x]));
      line[x] = qPremultiply(qRgba(o[0], o[1], o[2], o[3]));
    }
  }
}

// Each pixel is read from where the map's channels send it: a channel
// value of 128 stays, the others move by (value - 128) / 256 of the scale.
// Pixels outside the map stay where they are.
void displacement(QImage& img, const Filter& f, double scale, QPointF origin) {
  if (!f.map || f.mapWidth <= 0 || f.mapHeight <= 0 ||
      f.map->size() < size_t(f.mapWidth) * size_t(f.mapHeight) || !(scale > 0))
    return;
  auto channel = [](uint32_t argb, int which) -> int {
    switch (which) {
      case 1:
        return int(argb >> 16 & 0xff);
      case 2:
        return int(argb >> 8 & 0xff);
      case 4:
        return int(argb & 0xff);
      case 8:
        return int(argb >> 24);
      default:
        return 128;
    }
  };
  // Moves beyond any picture are kept to a size whole numbers hold; an
  // infinite scale on an unmoved channel moves nothing.
  auto held = [](double d) { return d > 1e6 ? 1e6 : d < -1e6 ? -1e6 : d == d ? d : 0; };
  QImage src = img.copy();
  int w = img.width(), h = img.height();
  QRgb fill = qPremultiply(f.defaultColor);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    double my = std::floor((y - origin.y()) / scale) - f.mapY;
    if (!(my >= 0 && my < f.mapHeight)) continue;
    for (int x = 0; x < w; ++x) {
      double mx = std::floor((x - origin.x()) / scale) - f.mapX;
      if (!(mx >= 0 && mx < f.mapWidth)) continue;
      uint32_t m = (*f.map)[size_t(my) * size_t(f.mapWidth) + size_t(mx)];
      double dx = held((channel(m, f.componentX) - 128) * f.scaleX * scale / 256);
      double dy = held((channel(m, f.componentY) - 128) * f.scaleY * scale / 256);
      int sx = x + int(std::floor(dx)), sy = y + int(std::floor(dy));
      if (sx >= 0 && sy >= 0 && sx < w && sy < h) {
        line[x] = reinterpret_cast<const QRgb*>(src.constScanLine(sy))[sx];
        continue;
      }
      switch (f.mode) {
        case 0:  // wrap
          sx = ((sx % w) + w) % w, sy = ((sy % h) + h) % h;
          line[x] = reinterpret_cast<const QRgb*>(src.constScanLine(sy))[sx];
          break;
        case 1:  // clamp
          sx = std::clamp(sx, 0, w - 1), sy = std::clamp(sy, 0, h - 1);
          line[x] = reinterpret_cast<const QRgb*>(src.constScanLine(sy))[sx];
          break;
        case 2:  // ignore: the pixel keeps its own colour
          break;
        default:
          line[x] = fill;
          break;
      }
    }
  }
}

void blurImage(QImage& img, const Filter& f, double scale) {
  int w = img.width(), h = img.height();
  Plane ch[4] = {Plane(w, h), Plane(w, h), Plane(w, h), Plane(w, h)};
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      ch[0](x, y) = float(qRed(line[x])), ch[1](x, y) = float(qGreen(line[x]));
      ch[2](x, y) = float(qBlue(line[x])), ch[3](x, y) = float(qAlpha(line[x]));
    }
  }
  for (auto& p : ch) boxBlur(p, f.blurX * scale, f.blurY * scale, std::max(1, f.passes));
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      auto c = [&](int i) { return std::clamp(int(std::lround(ch[i](x, y))), 0, 255); };
      int a = c(3);
      line[x] = qRgba(std::min(c(0), a), std::min(c(1), a), std::min(c(2), a), a);
    }
  }
}

}  // namespace

int filterReach(const std::vector<Filter>& filters, double scale) {
  double reach = 0;
  for (const Filter& f : filters) {
    int passes = std::max(1, f.passes);
    reach += (std::max(f.blurX, f.blurY) * passes / 2 + std::abs(f.distance)) * scale + 2;
  }
  return int(std::min(reach, 2000.0));
}

void applyFilters(QImage& image, const std::vector<Filter>& filters, double scale, QPointF origin) {
  for (const Filter& f : filters) {
    switch (f.type) {
      case Filter::Type::Blur:
        blurImage(image, f, scale);
        break;
      case Filter::Type::DropShadow:
      case Filter::Type::Glow:
        glow(image, f, scale, false);
        break;
      case Filter::Type::GradientGlow:
        glow(image, f, scale, true);
        break;
      case Filter::Type::Bevel:
        bevel(image, f, scale, false);
        break;
      case Filter::Type::GradientBevel:
        bevel(image, f, scale, true);
        break;
      case Filter::Type::ColorMatrix:
        colorMatrix(image, f);
        break;
      case Filter::Type::Convolution:
        convolution(image, f);
        break;
      case Filter::Type::DisplacementMap:
        displacement(image, f, scale, origin);
        break;
    }
  }
}

namespace {

// One separable mode on premultiplied channels: the blended colour where
// both are present, then the uncovered parts of each.
float separable(BlendMode mode, float s, float sa, float d, float da) {
  float both;
  switch (mode) {
    case BlendMode::Multiply:
      both = s * d;
      break;
    case BlendMode::Screen:
      both = s * da + d * sa - s * d;
      break;
    case BlendMode::Lighten:
      both = std::max(s * da, d * sa);
      break;
    case BlendMode::Darken:
      both = std::min(s * da, d * sa);
      break;
    case BlendMode::Difference:
      both = std::abs(s * da - d * sa);
      break;
    case BlendMode::Overlay:
      both = 2 * d <= da ? 2 * s * d : sa * da - 2 * (da - d) * (sa - s);
      break;
    case BlendMode::HardLight:
      both = 2 * s <= sa ? 2 * s * d : sa * da - 2 * (da - d) * (sa - s);
      break;
    default:
      both = s * da;
      break;
  }
  return both + s * (1 - da) + d * (1 - sa);
}

}  // namespace

void blend(QImage& backdrop, const QImage& layer, const QRect& area, BlendMode mode) {
  QRect r = area & backdrop.rect() & layer.rect();
  for (int y = r.top(); y <= r.bottom(); ++y) {
    auto* dl = reinterpret_cast<QRgb*>(backdrop.scanLine(y));
    auto* sl = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
    for (int x = r.left(); x <= r.right(); ++x) {
      Premul s = unpack(sl[x]);
      if (s.a <= 0 && mode != BlendMode::Alpha) continue;
      Premul d = unpack(dl[x]);
      Premul o;
      switch (mode) {
        case BlendMode::Add:
          o = {std::min(1.f, s.r + d.r), std::min(1.f, s.g + d.g), std::min(1.f, s.b + d.b),
               std::min(1.f, s.a + d.a)};
          break;
        case BlendMode::Subtract:
          o = {std::max(0.f, d.r - s.r), std::max(0.f, d.g - s.g), std::max(0.f, d.b - s.b),
               std::min(1.f, s.a + d.a - s.a * d.a)};
          break;
        case BlendMode::Invert:
          o = {(d.a - d.r) * s.a + d.r * (1 - s.a), (d.a - d.g) * s.a + d.g * (1 - s.a),
               (d.a - d.b) * s.a + d.b * (1 - s.a), d.a};
          break;
        case BlendMode::Alpha:
          o = scaled(d, s.a);
          break;
        case BlendMode::Erase:
          o = scaled(d, 1 - s.a);
          break;
        case BlendMode::Normal:
        case BlendMode::Layer:
          o = over(s, d);
          break;
        default:
          o = {separable(mode, s.r, s.a, d.r, d.a), separable(mode, s.g, s.a, d.g, d.a),
               separable(mode, s.b, s.a, d.b, d.a), s.a + d.a - s.a * d.a};
          break;
      }
      dl[x] = pack(o);
    }
  }
}

}  // namespace vantorel::player::render
