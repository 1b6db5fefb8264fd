#include "steppers/NkEmbeddedRK78.hh"

#include "steppers/NkTableauKernel.hh"

namespace {
// The pair's tableau, read at compile time by its kernel
// (steppers/NkTableauKernel.hh) and at run time through TableauOf.
struct DormandPrince853 {
  static constexpr int kStages = 13;
  static constexpr bool kFirstSameAsLast = true;
  // Dormand and Prince's eighth-order method of twelve stages and its
  // embedded fifth-order solution (the DOP853 coefficients of Hairer, Norsett
  // and Wanner, Solving Ordinary Differential Equations I, 2nd ed.).  Stage 13
  // is the derivative at the result.
  static constexpr double kA[] = {
      // stage 2
      5.26001519587677318785587544488e-2,
      // stage 3
      1.97250569845378994544595329183e-2,
      5.91751709536136983633785987549e-2,
      // stage 4
      2.95875854768068491816892993775e-2,
      0.0,
      8.87627564304205475450678981324e-2,
      // stage 5
      2.41365134159266685502369798665e-1,
      0.0,
      -8.84549479328286085344864962717e-1,
      9.24834003261792003115737966543e-1,
      // stage 6
      3.7037037037037037037037037037e-2,
      0.0,
      0.0,
      1.70828608729473871279604482173e-1,
      1.25467687566822425016691814123e-1,
      // stage 7
      3.7109375e-2,
      0.0,
      0.0,
      1.70252211019544039314978060272e-1,
      6.02165389804559606850219397283e-2,
      -1.7578125e-2,
      // stage 8
      3.70920001185047927108779319836e-2,
      0.0,
      0.0,
      1.70383925712239993810214054705e-1,
      1.07262030446373284651809199168e-1,
      -1.53194377486244017527936158236e-2,
      8.27378916381402288758473766002e-3,
      // stage 9
      6.24110958716075717114429577812e-1,
      0.0,
      0.0,
      -3.36089262944694129406857109825,
      -8.68219346841726006818189891453e-1,
      2.75920996994467083049415600797e1,
      2.01540675504778934086186788979e1,
      -4.34898841810699588477366255144e1,
      // stage 10
      4.77662536438264365890433908527e-1,
      0.0,
      0.0,
      -2.48811461997166764192642586468,
      -5.90290826836842996371446475743e-1,
      2.12300514481811942347288949897e1,
      1.52792336328824235832596922938e1,
      -3.32882109689848629194453265587e1,
      -2.03312017085086261358222928593e-2,
      // stage 11
      -9.3714243008598732571704021658e-1,
      0.0,
      0.0,
      5.18637242884406370830023853209,
      1.09143734899672957818500254654,
      -8.14978701074692612513997267357,
      -1.85200656599969598641566180701e1,
      2.27394870993505042818970056734e1,
      2.49360555267965238987089396762,
      -3.0467644718982195003823669022,
      // stage 12
      2.27331014751653820792359768449,
      0.0,
      0.0,
      -1.05344954667372501984066689879e1,
      -2.00087205822486249909675718444,
      -1.79589318631187989172765950534e1,
      2.79488845294199600508499808837e1,
      -2.85899827713502369474065508674,
      -8.87285693353062954433549289258,
      1.23605671757943030647266201528e1,
      6.43392746015763530355970484046e-1,
      // stage 13
      5.42937341165687622380535766363e-2,
      0.0,
      0.0,
      0.0,
      0.0,
      4.45031289275240888144113950566,
      1.89151789931450038304281599044,
      -5.8012039600105847814672114227,
      3.1116436695781989440891606237e-1,
      -1.52160949662516078556178806805e-1,
      2.01365400804030348374776537501e-1,
      4.47106157277725905176885569043e-2,
  };
  // The eighth-order weights: the last row of kA, and none for stage 13.
  static constexpr double kB[] = {
      5.42937341165687622380535766363e-2,
      0.0,
      0.0,
      0.0,
      0.0,
      4.45031289275240888144113950566,
      1.89151789931450038304281599044,
      -5.8012039600105847814672114227,
      3.1116436695781989440891606237e-1,
      -1.52160949662516078556178806805e-1,
      2.01365400804030348374776537501e-1,
      4.47106157277725905176885569043e-2,
      0.0,
  };
  // Eighth- minus fifth-order weights: zero only at the stages that neither
  // solution weighs.
  static constexpr double kE[] = {
      0.1312004499419488073250102996e-1,
      0.0,
      0.0,
      0.0,
      0.0,
      -0.1225156446376204440720569753e+1,
      -0.4957589496572501915214079952,
      0.1664377182454986536961530415e+1,
      -0.3503288487499736816886487290,
      0.3341791187130174790297318841,
      0.8192320648511571246570742613e-1,
      -0.2235530786388629525884427845e-1,
      0.0,
  };
  // No stage sits at theta = 1/2: the mid point is the cubic Hermite one of
  // the step's ends, (y0 + y1)/2 + h/8 (f0 - f1), with f1 the last stage.
  static constexpr double kHermiteSlope = 0.125;
  static constexpr double kHalf = 0.5;
  static constexpr double kMid[] = {
      kHalf * kB[0] + kHermiteSlope, kHalf * kB[1],  kHalf * kB[2],
      kHalf * kB[3],                 kHalf * kB[4],  kHalf * kB[5],
      kHalf * kB[6],                 kHalf * kB[7],  kHalf * kB[8],
      kHalf * kB[9],                 kHalf * kB[10], kHalf * kB[11],
      -kHermiteSlope,
  };
  // The order of the fifth-order solution whose difference is the estimate.
  static constexpr int kOrder = 5;
};
}  // namespace

NkEmbeddedRK78::NkEmbeddedRK78(NkEquationOfMotion* equation,
                               int numberOfVariables)
    : NkEmbeddedRungeKutta(equation, numberOfVariables,
                           TableauOf<DormandPrince853>()) {}

NkEmbeddedRK78::~NkEmbeddedRK78() = default;

void NkEmbeddedRK78::Stepper(const double y[], const double dydx[],
                             double h, double yOut[], double yErr[]) {
  TableauStep<DormandPrince853>(y, dydx, h, yOut, yErr);
}

double NkEmbeddedRK78::DistChord() const {
  return TableauDistChord<DormandPrince853>();
}
