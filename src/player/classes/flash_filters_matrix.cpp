// flash.filters.ColorMatrixFilter and ConvolutionFilter: filters given as
// a matrix of numbers.

#include "player/classes/flash_filters_support.h"

namespace vantorel::player::avm1 {

namespace {

// Numbers from an array, as many as `size`: missing ones are 0, and so are
// those that are not numbers.
std::vector<double> numbers(Vm& vm, const Value& v, size_t size) {
  std::vector<Value> items = filterArray(vm, v);
  std::vector<double> out(size, 0.0);
  for (size_t i = 0; i < size && i < items.size(); ++i) out[i] = plainNumber(vm, items[i]);
  return out;
}

struct ColorMatrix : FilterValues {
  // Rows for red, green, blue and alpha: four weights and an offset each.
  std::vector<double> matrix = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  const char* className() const override { return "ColorMatrixFilter"; }
  std::unique_ptr<FilterValues> copy() const override {
    return std::make_unique<ColorMatrix>(*this);
  }
  bool toRecord(Filter& f) const override {
    f.type = Filter::Type::ColorMatrix;
    f.matrix = matrix;
    return true;
  }
  void fromRecord(const Filter& f) override {
    if (f.matrix.size() == 20) matrix = f.matrix;
  }
};

struct Convolution : FilterValues {
  int matrixX = 0, matrixY = 0;
  std::vector<double> matrix;  // matrixX * matrixY weights, row by row
  double divisor = 1, bias = 0;
  bool preserveAlpha = true, clamp = true;
  uint32_t color = 0;
  double alpha = 0;
  const char* className() const override { return "ConvolutionFilter"; }
  std::unique_ptr<FilterValues> copy() const override {
    return std::make_unique<Convolution>(*this);
  }
  bool toRecord(Filter& f) const override {
    f.type = Filter::Type::Convolution;
    f.matrixX = matrixX, f.matrixY = matrixY;
    f.matrix = matrix;
    f.divisor = divisor, f.bias = bias;
    f.preserveAlpha = preserveAlpha, f.clamp = clamp;
    f.defaultColor = argbOf(color, alpha);
    return true;
  }
  void fromRecord(const Filter& f) override {
    matrixX = std::clamp(f.matrixX, 0, 15), matrixY = std::clamp(f.matrixY, 0, 15);
    matrix = f.matrix;
    matrix.resize(size_t(matrixX) * size_t(matrixY), 0.0);
    divisor = f.divisor, bias = f.bias;
    preserveAlpha = f.preserveAlpha, clamp = f.clamp;
    color = f.defaultColor & 0xFFFFFF, alpha = alphaOf(f.defaultColor);
  }
  // The weights follow the size: kept in order, cut or filled with 0.
  void resize() { matrix.resize(size_t(matrixX) * size_t(matrixY), 0.0); }
};

int matrixSide(Vm& vm, const Value& v) {
  return std::clamp(vm.toInt(v), 0, 15);
}

}  // namespace

void installColorMatrixFilter(Vm& vm, Object* filters) {
  Object* proto = makeFilterClass(vm, filters, "ColorMatrixFilter",
                                  [](Vm& vm, Object* o, std::vector<Value>& args) {
                                    if (o->native) return;
                                    ColorMatrix m;
                                    if (arg(args, 0).asObject())
                                      m.matrix = numbers(vm, args[0], 20);
                                    o->native = std::make_unique<ColorMatrix>(m);
                                  });
  filterField<ColorMatrix>(
      vm, proto, "matrix", [](Vm& vm, const ColorMatrix& m) { return numberArray(vm, m.matrix); },
      [](Vm& vm, ColorMatrix& m, const Value& v) {
        if (v.asObject()) m.matrix = numbers(vm, v, 20);
      });
}

void installConvolutionFilter(Vm& vm, Object* filters) {
  using C = Convolution;
  Object* proto = makeFilterClass(vm, filters, "ConvolutionFilter",
                                  [](Vm& vm, Object* o, std::vector<Value>& args) {
                                    if (o->native) return;
                                    C c;
                                    size_t n = args.size();
                                    if (n > 0) c.matrixX = matrixSide(vm, args[0]);
                                    if (n > 1) c.matrixY = matrixSide(vm, args[1]);
                                    c.resize();
                                    if (n > 2) c.matrix = numbers(vm, args[2], c.matrix.size());
                                    if (n > 3) c.divisor = plainNumber(vm, args[3]);
                                    if (n > 4) c.bias = plainNumber(vm, args[4]);
                                    if (n > 5) c.preserveAlpha = vm.toBoolean(args[5]);
                                    if (n > 6) c.clamp = vm.toBoolean(args[6]);
                                    if (n > 7) c.color = filterColour(vm, args[7]);
                                    if (n > 8) c.alpha = rangedNumber(vm, args[8], 0, 1);
                                    o->native = std::make_unique<C>(c);
                                  });
  filterField<C>(
      vm, proto, "matrixX", [](Vm&, const C& c) { return Value(c.matrixX); },
      [](Vm& vm, C& c, const Value& v) {
        c.matrixX = matrixSide(vm, v);
        c.resize();
      });
  filterField<C>(
      vm, proto, "matrixY", [](Vm&, const C& c) { return Value(c.matrixY); },
      [](Vm& vm, C& c, const Value& v) {
        c.matrixY = matrixSide(vm, v);
        c.resize();
      });
  filterField<C>(
      vm, proto, "matrix", [](Vm& vm, const C& c) { return numberArray(vm, c.matrix); },
      [](Vm& vm, C& c, const Value& v) { c.matrix = numbers(vm, v, c.matrix.size()); });
  filterField<C>(
      vm, proto, "divisor", [](Vm&, const C& c) { return Value(c.divisor); },
      [](Vm& vm, C& c, const Value& v) { c.divisor = plainNumber(vm, v); });
  filterField<C>(
      vm, proto, "bias", [](Vm&, const C& c) { return Value(c.bias); },
      [](Vm& vm, C& c, const Value& v) { c.bias = plainNumber(vm, v); });
  filterField<C>(
      vm, proto, "preserveAlpha", [](Vm&, const C& c) { return Value(c.preserveAlpha); },
      [](Vm& vm, C& c, const Value& v) { c.preserveAlpha = vm.toBoolean(v); });
  filterField<C>(
      vm, proto, "clamp", [](Vm&, const C& c) { return Value(c.clamp); },
      [](Vm& vm, C& c, const Value& v) { c.clamp = vm.toBoolean(v); });
  filterField<C>(
      vm, proto, "color", [](Vm&, const C& c) { return Value(double(c.color)); },
      [](Vm& vm, C& c, const Value& v) { c.color = filterColour(vm, v); });
  filterField<C>(
      vm, proto, "alpha", [](Vm&, const C& c) { return Value(c.alpha); },
      [](Vm& vm, C& c, const Value& v) { c.alpha = rangedNumber(vm, v, 0, 1); });
}

}  // namespace vantorel::player::avm1
