/*
 * Looks for a GIF within size_limit_mb by rendering a tier, searching the lossy level on that
 * render and moving to a smaller tier while the target is missed. run() loops over search_tier(),
 * which returns the next tier or none to stop, and deliver() moves the best candidate to the
 * output path. A tier whose base is too large even for the assumed best lossy ratio is set aside
 * without gifsicle trials, sometimes before its render is finished. The working level, the
 * measured motion and the counters carry over from tier to tier.
 */
#include "app/gif/gif_size_search.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "app/core/number_text.h"
#include "app/gif/gif_lossy_search.h"
#include "app/gif/gif_tiers.h"
#include "app/gif/gif_trials.h"
#include "app/tools/binaries.h"

namespace vesk::gif {

namespace fs = std::filesystem;

namespace {

// A target so small that reducible() learns whether the tier can still change at all, not whether
// a change would be enough.
constexpr double kUnreachableCeilingMb = 1e-9;
// Twelve steps of 0.7 bring a ceiling down to about 1.4 % of where it began.
constexpr double kCeilingShrink = 0.7;
constexpr int kCeilingRetries = 12;
// With fewer slots than this the trials run one at a time.
constexpr int kMinParallelSlots = 3;
// Seconds of output a base render must have written before its partial
// size can stop it.
constexpr double kMinRenderedToJudge = 0.3;

// A base alone is a finished render. A base with aborted set is a partial file that the caller
// still has to remove. No base means failure, with the reason in error.
struct Render {
  std::optional<fs::path> base;
  std::string error;
  std::optional<RenderAbort> aborted;
};

// Whoever holds a candidate is responsible for the file at path; consider() deletes the loser's.
struct Candidate {
  fs::path path;
  double size_mb = 0;
  GifTier tier;
  bool met_target = false;
};

// lossy is left out on purpose of the comparison: two tiers that differ only in it would give the
// same ffmpeg render, so moving between them is no progress.
bool same_structure(const GifTier& a, const GifTier& b) {
  return a.fps == b.fps && a.height == b.height && a.colors == b.colors;
}

std::string tier_text(const GifTier& t) {
  return std::to_string(t.height) + "p/" + std::to_string(t.fps) + "fps/" + std::to_string(t.colors) + " couleurs";
}

class SizeSearch {
 public:
  SizeSearch(GifSizeSearchContext& c, const GifSizeSearchOptions& o)
      : c_(c),
        p_(*c.source.params),
        options_(o),
        trials_(c.run, c.temp_dir, get_binary_path("gifsicle")),
        model_{c.duration, p_.dither, p_.optimize, c.src_width, c.src_height, c.original},
        limit_(p_.size_limit_mb),
        floor_lossy_(c.tier.lossy),
        working_(p_.optimize) {}

  GifSizeSearchOutcome run() {
    GifTier tier = c_.tier;
    // Renders stopped early are not counted in renders_done_. They still cannot go on without end,
    // because each one raises hopeless_skips_, and at kGifMaxHopelessSkips the early stop is no
    // longer armed.
    while (renders_done_ < kGifMaxStructuralRenders) {
      if (cancelled()) break;
      std::optional<GifTier> next = search_tier(tier);
      if (!next) break;
      tier = *next;
    }
    return deliver();
  }

 private:
  jobs::JobEngine& jobs() { return c_.run.jobs(); }
  bool cancelled() { return jobs().record().cancel_requested(); }
  void log(const std::string& line) { jobs().js_append_log(line); }
  std::string limit() const { return limit_text(limit_); }
  double lossless_mb(const GifTier& t) const { return model_.lossless_mb(t.height, t.fps, t.colors); }

  // Above kGifHeightOptions[0] there is a lower height to fall back to, as skip_hopeless() does.
  // Otherwise the model is asked whether anything in the tier would still change. A tier that
  // cannot shrink must be searched in full, since skipping it would leave nothing smaller to try.
  bool reducible(const GifTier& t) const {
    if (t.height > kGifHeightOptions[0]) return true;
    return !same_structure(compute_reduced_tier(model_, t, kUnreachableCeilingMb, std::nullopt, false), t);
  }

  Render render(const GifTier& tier, std::optional<double> abort_above_mb) {
    Render out;
    // The file passes to the caller through out.base; on the failing paths it is removed here and
    // base stays empty.
    fs::path base = create_search_temp(c_.temp_dir, "vesk_base_", ".gif");
    RenderAbort record;
    bool stopped = false;
    // Installed only when abort_above_mb has a value, which is what makes the dereference valid.
    // It captures locals by reference, so it may be used only while render_with_palette() runs.
    auto exceeds = [&](double processed) {
      // The file's size is only asked once enough is rendered to judge.
      std::optional<RenderAbort> out_of_reach =
          processed < kMinRenderedToJudge
              ? std::nullopt
              : render_out_of_reach(processed, file_size_mb(base), *abort_above_mb, c_.duration);
      if (!out_of_reach) return false;
      record = *out_of_reach;
      stopped = true;
      return true;
    };
    std::function<bool(double)> check;
    if (abort_above_mb) check = exceeds;
    PaletteRender r = render_with_palette(c_.run, c_.source, tier, c_.duration, base, 10, check);
    if (r.palette_code != 0) {
      remove_search_temp(base);
      out.error = "Palette generation failed";
      return out;
    }
    // The code alone does not suffice: stopped proves that exceeds filled the record. The partial
    // file is kept because skip_hopeless() may still measure motion on it.
    if (r.gif_code == kGifStepAborted && stopped) {
      record.palette_s = r.palette_seconds;
      record.gif_s = r.gif_seconds;
      out.base = base;
      out.aborted = record;
      return out;
    }
    if (r.gif_code != 0) {
      remove_search_temp(base);
      out.error = "GIF creation failed";
      return out;
    }
    double size = file_size_mb(base).value_or(0);
    log("[GIF] Rendu structurel (fps=" + std::to_string(tier.fps) + ", height=" + std::to_string(tier.height) +
        ", colors=" + std::to_string(tier.colors) + ") : palette " + fixed_decimal(r.palette_seconds, 1) + "s + GIF " +
        fixed_decimal(r.gif_seconds, 1) + "s -- taille de base " + fixed_decimal(size, 2) + "MB");
    out.base = base;
    return out;
  }

  // A slots function in the options replaces the trial runner's own count.
  int slots_for(const fs::path& base) const { return options_.slots ? options_.slots(base) : trials_.slots_for(base); }

  // Serves the proxy, after the working level is settled: no cheaper levels are handed to the
  // parallel search, and the level in its outcome is not read.
  LossyOutcome search_lossy(const fs::path& base, double target, const FloorTrial& floor,
                            std::optional<int> first_guess) {
    int slots = slots_for(base);
    // The parallel search starts from a measured floor that misses the target; with no floor file,
    // or a floor that fits, the sequential one takes over.
    if (slots >= kMinParallelSlots && floor.path && floor.size_mb > target) {
      std::optional<double> guess;
      if (first_guess) guess = *first_guess;
      return search_best_lossy_parallel(trials_, working_, base, floor, target, slots, guess);
    }
    return search_best_lossy(trials_, working_, base, floor, target, first_guess);
  }

  void measure_motion_of(const fs::path& gif) {
    // Motion belongs to the content, so one measurement serves all later tiers. A failed one
    // leaves the value empty, and the next call tries again.
    if (content_motion_ || cancelled()) return;
    content_motion_ = measure_motion(gif);
    if (!content_motion_) return;
    log("[GIF] Mouvement mesuré " + fixed_decimal(*content_motion_, 2) + " (seuil " + limit_text(kGifMotionThreshold) +
        ") -- dégradation par " + (*content_motion_ < kGifMotionThreshold ? "FPS" : "résolution") + " en priorité");
  }

  // A lossy level for a heavy tier, from a search on a 540 px render of it.
  std::optional<int> proxy_guess(const GifTier& tier, double base_mb) {
    // Without the source's size the frame is taken as square.
    int width = tier.height;
    if (c_.src_width && c_.src_height && *c_.src_width != 0 && *c_.src_height != 0)
      width = static_cast<int>(std::lround(static_cast<double>(tier.height) * *c_.src_width / *c_.src_height));
    // The work of a render in millions of pixels, with at least one frame: 1920x1080 at 15 fps for
    // 10 s gives about 311.
    double megapixels = static_cast<double>(width) * tier.height * std::max(1.0, tier.fps * c_.duration) / 1e6;
    // A proxy pays only for a heavy tier, and at or below kGifProxyHeight it would be no smaller
    // than the tier itself.
    if (megapixels < kGifProxyMinMegapixels || tier.height <= kGifProxyHeight) return std::nullopt;
    GifTier proxy_tier = tier;
    proxy_tier.height = kGifProxyHeight;
    // No abort limit is set, since this smaller file is not to be held against limit_ directly.
    // The render is not counted in renders_done_ either.
    Render proxy = render(proxy_tier, std::nullopt);
    if (!proxy.base) return std::nullopt;
    std::optional<int> guess;
    std::optional<fs::path> p_path;
    std::optional<fs::path> g_path;
    double proxy_base_mb = file_size_mb(*proxy.base).value_or(0);
    TrialResult pass = trials_.run_pass(*proxy.base, floor_lossy_, working_);
    // p_path and g_path name the files this function still has to remove; a path handed on is
    // reset so that the clean-up at the end leaves it alone.
    p_path = pass.path;
    if (pass.path && proxy_base_mb > 0) {
      double p_size = *pass.size_mb;
      // The level chosen on the small render is kept for the full size, so search_base() does not
      // repeat the choice.
      if (!level_decided_) {
        WorkingLevel w =
            select_working_optimize(trials_, *proxy.base, floor_lossy_, working_, *pass.path, p_size, pass.seconds);
        working_ = w.level;
        p_path = w.path;
        p_size = w.size_mb;
        level_decided_ = true;
      }
      // Assumes that the full render shrinks at the floor as the proxy did. With a 40 MB base, a
      // 10 MB proxy base and a 6 MB proxy floor, the estimate is 24 MB. A 12 MB limit then asks
      // for half, so the proxy's target is 3 MB times the compensation.
      double full_floor_est = base_mb * p_size / proxy_base_mb;
      if (full_floor_est > limit_) {
        double p_target = p_size * (limit_ / full_floor_est) * kGifProxyTargetCompensation;
        // The proxy's search owns the floor file from here on.
        LossyOutcome g = search_lossy(*proxy.base, p_target, FloorTrial{floor_lossy_, p_path, p_size}, std::nullopt);
        p_path.reset();
        g_path = g.path;
        // A result at the floor says nothing new, as the full search starts there anyway.
        if (g.lossy && *g.lossy > floor_lossy_) {
          guess = *g.lossy;
          log("[GIF] Sonde " + std::to_string(kGifProxyHeight) + "p : lossy=" + std::to_string(*g.lossy) +
              " suggéré pour la pleine résolution (validé par mesure réelle ci-dessous)");
        }
      }
    }
    remove_search_temp(g_path);
    remove_search_temp(p_path);
    remove_search_temp(proxy.base);
    return guess;
  }

  // The next tier after an out-of-reach base (no trial run on it).
  GifTier skip_hopeless(const GifTier& tier, const fs::path& base, double base_mb, const std::string& detail) {
    ++hopeless_skips_;
    // Such a tier drops straight to the lowest height used here, with fps and colours unchanged
    // and without asking the model.
    if (tier.height > kGifHeightOptions[0]) {
      remove_search_temp(base);
      log("[GIF] " + std::to_string(tier.height) + "p hors de portée (" + detail + ", cible " + limit() +
          "MB) -- repli direct en " + std::to_string(kGifHeightOptions[0]) +
          "p sans sonder gifsicle à cette résolution");
      GifTier next = tier;
      next.height = kGifHeightOptions[0];
      return next;
    }
    // Motion is read from the base, so this has to come before its removal.
    measure_motion_of(base);
    remove_search_temp(base);
    // The ceiling is expressed in the model's own megabytes. If the assumed final size is twice
    // the prediction, a 10 MB limit becomes a ceiling of 5.
    double predicted = lossless_mb(tier);
    double assumed_ratio = predicted > 0 ? base_mb * kGifHopelessAssumedRatio / predicted : 1.0;
    double ceiling = assumed_ratio > 0 ? limit_ / assumed_ratio : limit_;
    // The next counted render would be the last, with no later tier to correct a miss, so its
    // ceiling is adjusted by a margin.
    if (renders_done_ + 1 >= kGifMaxStructuralRenders) ceiling *= kGifLastChanceMargin;
    GifTier next = compute_reduced_tier(model_, tier, ceiling, content_motion_, false);
    // The model can hold the present tier to be small enough although its real base is not.
    // Lowering the ceiling step by step pushes it towards a different tier.
    for (int retry = 0; same_structure(next, tier) && retry < kCeilingRetries; ++retry) {
      ceiling *= kCeilingShrink;
      next = compute_reduced_tier(model_, tier, ceiling, content_motion_, false);
    }
    log("[GIF] Palier " + tier_text(tier) + " hors de portée (" + detail + ", cible " + limit() + "MB : même x" +
        limit_text(kGifBestCaseLossyRatio) + " il resterait au-dessus) -- palier suivant " + tier_text(next) +
        ", sans essai gifsicle");
    return next;
  }

  // Keeps the better of `cand` and the best so far; removes the other's file.
  // The search ends at the first GIF that fits, so the best so far has
  // always missed the target: a fitting GIF wins, else the smaller one.
  void consider(Candidate cand) {
    bool better = !best_ || cand.met_target || cand.size_mb < best_->size_mb;
    if (better) {
      if (best_) remove_search_temp(best_->path);
      best_ = std::move(cand);
    } else {
      remove_search_temp(cand.path);
    }
  }

  // The floor trial of a tier's base, then the lossy search: side by side
  // when the machine has room and the floor misses, one at a time otherwise.
  LossyOutcome search_base(const fs::path& base, std::optional<int> first_guess) {
    TrialResult floor = trials_.run_pass(base, floor_lossy_, working_);
    // Without a floor file there is nothing to search from; the empty outcome makes search_tier()
    // stop the loop.
    if (!floor.path) return LossyOutcome{};
    log("[GIF]   Niveau " + working_ + " à lossy=" + std::to_string(floor_lossy_) + " : " +
        fixed_decimal(floor.seconds, 1) + "s -> " + fixed_decimal(*floor.size_mb, 2) + "MB");
    FloorTrial f{floor_lossy_, floor.path, *floor.size_mb};
    int slots = slots_for(base);
    if (slots >= kMinParallelSlots && f.size_mb > limit_) {
      std::vector<std::string> probes;
      // Cheaper levels are probed only while the level is undecided. The flag is set before the
      // search because this one call settles the matter, and found.level brings the answer back.
      if (!level_decided_) probes = cheaper_levels(working_);
      level_decided_ = true;
      log("[GIF] Recherche parallèle : jusqu'à " + std::to_string(std::min(slots, kGifLossyPointsPerRound)) +
          " essais gifsicle simultanés");
      std::optional<double> guess;
      if (first_guess) guess = *first_guess;
      LossyOutcome found = search_best_lossy_parallel(trials_, working_, base, f, limit_, slots, guess, probes);
      working_ = found.level;
      return found;
    }
    // A floor that already fits leaves the level undecided, as there is nothing to gain from
    // comparing. Otherwise the choice may return another file, so path and size must be taken over
    // together.
    if (f.size_mb > limit_ && !level_decided_) {
      WorkingLevel w =
          select_working_optimize(trials_, base, floor_lossy_, working_, *floor.path, f.size_mb, floor.seconds);
      working_ = w.level;
      f.path = w.path;
      f.size_mb = w.size_mb;
      level_decided_ = true;
    }
    return search_best_lossy(trials_, working_, base, f, limit_, first_guess);
  }

  // One pass of the loop: the tier rendered and searched, or set aside.
  // The next tier to try, or none to stop.
  std::optional<GifTier> search_tier(const GifTier& tier) {
    bool may_skip = hopeless_skips_ < kGifMaxHopelessSkips && reducible(tier);
    std::optional<double> abort_above;
    // The base size from which even the best-case ratio would miss. If that ratio were 0.25, a 10
    // MB limit would stop a render once its file passed 40 MB.
    if (may_skip) abort_above = limit_ / kGifBestCaseLossyRatio;
    Render r = render(tier, abort_above);
    if (!r.aborted) ++renders_done_;
    if (!r.base) {
      log("[GIF] ERROR: " + r.error);
      return std::nullopt;
    }
    const fs::path& base = *r.base;
    double base_mb = 0;
    std::string detail;
    if (r.aborted) {
      base_mb = r.aborted->est_mb;
      detail = "base " + fixed_decimal(r.aborted->partial_mb, 1) + "MB dès " +
               fixed_decimal(r.aborted->fraction * 100, 0) + "% du rendu, ~" + fixed_decimal(r.aborted->est_mb, 0) +
               "MB au total ; rendu arrêté après " + fixed_decimal(r.aborted->palette_s + r.aborted->gif_s, 1) + "s";
    } else {
      base_mb = file_size_mb(base).value_or(0);
      detail = "base " + fixed_decimal(base_mb, 1) + "MB";
    }
    // A finished base gets the same test on its full size, which the check during rendering may
    // not have seen.
    if (may_skip && (r.aborted || base_mb * kGifBestCaseLossyRatio > limit_))
      return skip_hopeless(tier, base, base_mb, detail);

    log("[GIF] Step 3/3: Optimizing (recherche du lossy optimal)...");
    std::optional<int> first_guess = proxy_guess(tier, base_mb);

    LossyOutcome found = search_base(base, first_guess);
    remove_search_temp(base);
    // Ends the loop but not the job: deliver() still uses the best GIF of an earlier tier if there
    // is one.
    if (!found.path) return std::nullopt;

    GifTier searched = tier;
    searched.lossy = found.lossy.value_or(floor_lossy_);
    double found_mb = found.size_mb.value_or(0);
    consider(Candidate{*found.path, found_mb, searched, found.met_target});
    if (found.met_target || renders_done_ >= kGifMaxStructuralRenders) return std::nullopt;

    // Sets the size gifsicle reached against the lossless prediction. A prediction of 20 MB and a
    // result of 15 MB give 0.75, so a 6 MB limit becomes a ceiling of 8 in the model's terms.
    double predicted = lossless_mb(tier);
    double measured_ratio = predicted > 0 ? found_mb / predicted : 1.0;
    double ceiling = measured_ratio > 0 ? limit_ / measured_ratio : limit_;
    // Reads best_ and not found.path, because consider() may just have deleted that file.
    if (best_) measure_motion_of(best_->path);
    if (renders_done_ + 1 >= kGifMaxStructuralRenders) ceiling *= kGifLastChanceMargin;
    GifTier next = compute_reduced_tier(model_, tier, ceiling, content_motion_, true);
    next.lossy = floor_lossy_;
    if (same_structure(next, tier)) {
      log("[GIF] Résolution/fps/couleurs déjà au minimum -- impossible de réduire davantage");
      return std::nullopt;
    }
    log("[GIF] Palier insuffisant même à lossy=200 (" + fixed_decimal(found_mb, 1) + "MB > " + limit() +
        "MB) -- nouveau palier basé sur la compression réellement mesurée sur ce contenu...");
    return next;
  }

  // The best GIF found is delivered even when it missed the limit: the
  // user gets the smallest file the search could make, and the log says so.
  GifSizeSearchOutcome deliver() {
    using End = GifSizeSearchOutcome::End;
    // Cancelling takes precedence over a GIF already found, so nothing replaces the user's file.
    if (cancelled()) return {End::Cancelled, ""};
    if (!best_) return {End::NothingProduced, ""};
    StepOutcome moved = finalize_output(best_->path, p_.output_path);
    if (!moved.ok) return {End::MoveFailed, moved.error};
    // Changed only after the move has succeeded, so a failed delivery leaves the caller's tier as
    // it was.
    c_.tier = best_->tier;
    jobs().call_react_callback("onProgress", {c_.run.scale()(100), "", ""});
    if (!best_->met_target)
      log("[GIF] Warning: limite non atteignable même en réduisant au maximum -- meilleur résultat gardé : " +
          fixed_decimal(best_->size_mb, 2) + "MB pour une cible de " + limit() + "MB");
    return {End::Delivered, ""};
  }

  // Members are initialised in this order: p_ must stand before model_, limit_ and working_, whose
  // initialisers read it.
  GifSizeSearchContext& c_;
  const GifParams& p_;
  const GifSizeSearchOptions& options_;
  GifTrialRunner trials_;
  GifTierModel model_;
  double limit_;
  int floor_lossy_;
  std::string working_;
  bool level_decided_ = false;
  int renders_done_ = 0;
  int hopeless_skips_ = 0;
  std::optional<double> content_motion_;
  std::optional<Candidate> best_;
};

}  // namespace

// Stops on what is already written, not on a forecast: the partial file itself must exceed
// above_mb. The estimate then scales it linearly, so 30 MB after 2 of 10 seconds gives a fraction
// of 0.2 and 150 MB.
std::optional<RenderAbort> render_out_of_reach(double processed, std::optional<double> partial_mb, double above_mb,
                                               double duration) {
  if (processed < kMinRenderedToJudge || !partial_mb || *partial_mb <= above_mb) return std::nullopt;
  RenderAbort record;
  record.partial_mb = *partial_mb;
  record.fraction = std::min(1.0, processed / duration);
  record.est_mb = *partial_mb * duration / processed;
  return record;
}

// The search object lives for this call and holds references to both arguments. context.tier is
// the starting tier on entry and the delivered one, lossy included, after a delivery.
GifSizeSearchOutcome run_size_search(GifSizeSearchContext& context, const GifSizeSearchOptions& options) {
  return SizeSearch(context, options).run();
}

}  // namespace vesk::gif
