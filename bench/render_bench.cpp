// Cost of whole samples of the real plug-in in the host: Output with the defaults, Output cut
// short after the ring value, and 1024 x 1024 renders on one thread and on every core. The parts
// a sample is made of are measured alone beside these: the pure arithmetic in kernel_bench.cpp,
// one noise sample in noise_bench.cpp, one gradient lookup in gradient_bench.cpp.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "corvane/host/gradient.h"
#include "corvane/host/host.h"
#include "corvane/host/render_driver.h"
#include "corvane/host/shaders.h"
#include "corvane/host/worker_pool.h"
#include "corvane/plugin/ids.h"
#include "grid.h"

namespace {

using corvane::host::Node;
using corvane::host::PluginShader;
namespace host = corvane::host;
namespace sdk = corvane::sdk;

using corvane::kCorvaneShaderId;

// One host with the plug-in booted, a document and a standard material to hold the shaders.
struct Scene {
  host::Host host;
  Node* document = nullptr;
  host::Material* material = nullptr;

  Scene() {
    const host::LoadResult result = host.Boot(CORVANE_PLUGIN_PATH);
    if (!result) {
      std::fprintf(stderr, "render_bench: %s\n", result.error.c_str());
      std::abort();
    }
    document = host.CreateDocument();
    material = static_cast<host::Material*>(
        document->InsertChild(host.Allocate(sdk::kStandardMaterialType)));
  }
};

Scene& GetScene() {
  static Scene scene;
  return scene;
}

// A shader with its defaults in the scene's material, removed again when this goes away.
class SceneShader {
 public:
  SceneShader() {
    Scene& scene = GetScene();
    shader_ = static_cast<PluginShader*>(
        scene.material->AddShader(scene.host.Allocate(kCorvaneShaderId)));
  }
  ~SceneShader() { shader_->Detach(); }
  SceneShader(const SceneShader&) = delete;
  SceneShader& operator=(const SceneShader&) = delete;

  PluginShader& operator*() const { return *shader_; }
  PluginShader* operator->() const { return shader_; }

  sdk::RenderPrep Prep() const {
    sdk::RenderPrep prep;
    prep.document = host::ToHandle(GetScene().document);
    return prep;
  }

 private:
  PluginShader* shader_;
};

// Output writes the transformed point into the record, so each call gets a fresh copy.
void SampleLoop(benchmark::State& state, PluginShader& shader) {
  const std::vector<sdk::Sample> samples = corvane::bench::GridSamples();
  const long long blocks = GetScene().host.AllocationCount();
  std::size_t i = 0;
  for (auto _ : state) {
    sdk::Sample sample = samples[i];
    benchmark::DoNotOptimize(shader.Sample(&sample));
    if (++i == samples.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["host_allocs_per_sample"] =
      benchmark::Counter(static_cast<double>(GetScene().host.AllocationCount() - blocks) /
                         static_cast<double>(state.iterations()));
}

// The whole sample with the default parameters: mapping, child noise, ring table, channel test,
// the active document, gradient preparation, lookup and release, the HSV pair and three pows.
void BM_Output(benchmark::State& state) {
  SceneShader shader;
  shader->InitRender(shader.Prep());
  SampleLoop(state, *shader);
  shader->FreeRender();
}
BENCHMARK(BM_Output);

// Output made to wait for the sample before, as BM_SerialParts (kernel_bench.cpp) does, so that
// the two compare like with like: the difference is the host round trip (the class table, the
// child sample, the active document, the gradient's preparation, lookup and release).
void BM_OutputChained(benchmark::State& state) {
  SceneShader shader;
  shader->InitRender(shader.Prep());
  const std::vector<sdk::Sample> samples = corvane::bench::GridSamples();
  double carry = 0.0;
  std::size_t i = 0;
  for (auto _ : state) {
    sdk::Sample sample = samples[i];
    sample.p.x = sample.p.x + carry;
    carry = shader->Sample(&sample).x * 0.0;
    if (++i == samples.size()) i = 0;
  }
  benchmark::DoNotOptimize(carry);
  state.SetItemsProcessed(state.iterations());
  shader->FreeRender();
}
BENCHMARK(BM_OutputChained);

// Output with the gradient taken away: it returns right after the ring value and the active
// document, so this is the mapping plus SampleRings (the child noise through the host and the
// ring table), without the gradient, the HSV pair and the pows.
void BM_OutputUpToRings(benchmark::State& state) {
  SceneShader shader;
  shader->Data().Remove(CORVANE_GRADIENT);
  shader->InitRender(shader.Prep());
  SampleLoop(state, *shader);
  shader->FreeRender();
}
BENCHMARK(BM_OutputUpToRings);

// ---- The host round trip of one sample, part by part -------------------------------------------
//
// What the plug-in asks of the host on every sample, and the host's call into the plug-in, each
// called from here through the same tables the two sides use.

// Every core this process may use, as the render driver counts them.
int Cores() { return host::Cores(); }

// The host calls the shader through the class table that the SDK layer registered. The shader's
// GetRenderInfo answers a constant, so this is the call alone: the host's indirect call, the
// table's function and the virtual call behind it.
void BM_ClassTableCall(benchmark::State& state) {
  SceneShader shader;
  for (auto _ : state) benchmark::DoNotOptimize(shader->GetRenderInfo());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassTableCall);

// The service that each sample's preparation record takes its document from.
void BM_ServiceActiveDocument(benchmark::State& state) {
  const sdk::HostServices& services = GetScene().host.Services();
  for (auto _ : state) benchmark::DoNotOptimize(services.activeDocument());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceActiveDocument);

// The gradient library's preparation of the shader's gradient and the release of the render data
// it hands out, through the library's table, as every sample asks for them; also from a render
// thread per core at once (the time is then the wall time per pair over all of them).
void BM_ServiceRenderDataPrepareRelease(benchmark::State& state) {
  // A copy of a shader's default gradient, made once for all threads.
  static const host::GradientData gradient = [] {
    const SceneShader shader;
    return *shader->Data().GetGradient(CORVANE_GRADIENT);
  }();
  const sdk::HostServices& services = GetScene().host.Services();
  const auto* library =
      static_cast<const sdk::GradientLibrary*>(services.findLibrary(sdk::kLibraryGradient));
  sdk::RenderPrep prep;
  prep.document = host::ToHandle(GetScene().document);
  const auto* handle = reinterpret_cast<const sdk::HGradient*>(&gradient);
  for (auto _ : state) {
    sdk::HRenderData* data = nullptr;
    benchmark::DoNotOptimize(library->prepareRenderData(handle, &prep, &data));
    benchmark::DoNotOptimize(data);
    library->releaseRenderData(data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceRenderDataPrepareRelease);
BENCHMARK(BM_ServiceRenderDataPrepareRelease)->Threads(Cores())->UseRealTime();

// The shader's child noise sampled through the service table: the noise sample (noise_bench.cpp
// measures it alone) and the call.
void BM_ServiceChildSample(benchmark::State& state) {
  SceneShader shader;
  shader->InitRender(shader.Prep());
  const std::vector<Node*> children = GetScene().host.NodesOfType(sdk::kNoiseShaderType);
  if (children.size() != 1) {
    state.SkipWithError("the shader has no child noise of its own");
    return;
  }
  const sdk::HostServices& services = GetScene().host.Services();
  sdk::HNode* child = host::ToHandle(children[0]);
  const std::vector<sdk::Sample> samples = corvane::bench::GridSamples();
  std::size_t i = 0;
  for (auto _ : state) {
    sdk::Sample sample = samples[i];
    benchmark::DoNotOptimize(services.shaderSample(child, &sample));
    if (++i == samples.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  shader->FreeRender();
}
BENCHMARK(BM_ServiceChildSample);

host::RenderStats Render1024(PluginShader& shader, int threads, std::vector<float>& rgb) {
  host::RenderOptions options;
  options.width = 1024;
  options.height = 1024;
  options.threads = threads;
  return host::Render(shader, options, rgb);
}

// Samples per second of a 1024 x 1024 render with the defaults; the time is the sampling alone.
void BM_Render1024(benchmark::State& state) {
  SceneShader shader;
  std::vector<float> rgb;
  const int threads = static_cast<int>(state.range(0));
  long long samples = 0;
  for (auto _ : state) {
    const host::RenderStats stats = Render1024(*shader, threads, rgb);
    state.SetIterationTime(stats.seconds);
    samples += stats.samples;
  }
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_Render1024)->Arg(1)->Arg(Cores())->UseManualTime()->Unit(benchmark::kMillisecond);

// A 1024 x 1024 render on one thread in each of `processes` processes at once (the machine's own
// limit for separate programs): forked from this one, they share its booted host and scene, wait
// at a common start and each reports when it finished. The rate is all their samples over the
// common wall time, from the start to the last one's end, as the threads' rate is all samples
// over the render's time: the sum of each process's own rate would count the fast ones' idle end
// as work.
double SeparateProcessesRate(PluginShader& shader, int processes) {
  using Clock = std::chrono::steady_clock;
  int start[2];
  int results[2];
  if (pipe(start) != 0 || pipe(results) != 0) return 0.0;
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      char go = 0;
      const bool started = read(start[0], &go, 1) == 1;
      std::vector<float> rgb;
      if (started) Render1024(shader, 1, rgb);
      // The monotonic clock is the machine's, the same in every process.
      const long long end = started ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          Clock::now().time_since_epoch())
                                          .count()
                                    : 0;
      const bool written = write(results[1], &end, sizeof end) == sizeof end;
      _exit(written ? 0 : 1);
    }
    if (pid > 0) children.push_back(pid);
  }
  close(start[0]);
  close(results[1]);
  const std::vector<char> go(children.size(), 1);
  const long long begin =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  const bool released = write(start[1], go.data(), go.size()) == static_cast<ssize_t>(go.size());
  close(start[1]);
  long long last = 0;
  long long end = 0;
  int finished = 0;
  for (std::size_t i = 0; released && i < children.size(); ++i) {
    if (read(results[0], &end, sizeof end) == sizeof end && end > 0) {
      last = std::max(last, end);
      ++finished;
    }
  }
  close(results[0]);
  for (const pid_t pid : children) waitpid(pid, nullptr, 0);
  if (finished != processes || last <= begin) return 0.0;
  return static_cast<double>(processes) * 1024.0 * 1024.0 /
         (static_cast<double>(last - begin) * 1e-9);
}

// The same renders side by side in each iteration, so that the efficiencies compare rates taken
// under the same conditions: the all-cores rate against cores x the one-thread rate, and against
// as many one-thread processes as there are cores run at the same time, which meet the same
// shared caches, memory and clock limits as the threads but share nothing of this process. The
// processor time per sample over all threads (std::clock is process time) tells contention apart
// from cores that other programs hold: it rises only when the threads slow each other down.
void BM_RenderScaling(benchmark::State& state) {
  SceneShader shader;
  std::vector<float> rgb;
  const int cores = Cores();
  double oneSeconds = 0.0;
  double allSeconds = 0.0;
  double oneCpu = 0.0;
  double allCpu = 0.0;
  double processesRate = 0.0;
  long long oneSamples = 0;
  long long allSamples = 0;
  for (auto _ : state) {
    std::clock_t start = std::clock();
    const host::RenderStats one = Render1024(*shader, 1, rgb);
    oneCpu += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    start = std::clock();
    const host::RenderStats all = Render1024(*shader, cores, rgb);
    allCpu += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    processesRate += SeparateProcessesRate(*shader, cores);
    oneSeconds += one.seconds;
    oneSamples += one.samples;
    allSeconds += all.seconds;
    allSamples += all.samples;
  }
  const double oneRate = static_cast<double>(oneSamples) / oneSeconds;
  const double allRate = static_cast<double>(allSamples) / allSeconds;
  processesRate /= static_cast<double>(state.iterations());
  const double oneCpuPerSample = oneCpu / static_cast<double>(oneSamples);
  const double allCpuPerSample = allCpu / static_cast<double>(allSamples);
  state.counters["cores"] = cores;
  state.counters["one_thread_per_s"] = oneRate;
  state.counters["all_cores_per_s"] = allRate;
  state.counters["processes_per_s"] = processesRate;
  state.counters["efficiency"] = allRate / (cores * oneRate);
  state.counters["vs_processes"] = allRate / processesRate;
  state.counters["cpu_ns_per_sample_one"] = oneCpuPerSample * 1e9;
  state.counters["cpu_ns_per_sample_all"] = allCpuPerSample * 1e9;
  state.counters["cpu_efficiency"] = oneCpuPerSample / allCpuPerSample;
}
BENCHMARK(BM_RenderScaling)->Iterations(3)->Unit(benchmark::kMillisecond);

// A 4096 x 4096 render on every core, wall time: into one buffer of the whole image, and in
// bands handed to a sink on the calling thread while the next bands render (what `corvane
// render` does with its encoder). The bands should cost no time; their memory is a few bands.
void BM_Render4096(benchmark::State& state) {
  SceneShader shader;
  host::RenderOptions options;
  options.width = 4096;
  options.height = 4096;
  const bool bands = state.range(0) != 0;
  std::vector<float> rgb;
  long long samples = 0;
  for (auto _ : state) {
    if (bands) {
      float sum = 0.0f;  // touches each band as a writer would
      samples +=
          host::RenderBands(*shader, options, 160, [&sum](int, int rows, const float* band) {
            for (std::size_t i = 0; i < static_cast<std::size_t>(rows) * 4096 * 3; i += 1024) {
              sum += band[i];
            }
          }).samples;
      benchmark::DoNotOptimize(sum);
    } else {
      samples += host::Render(*shader, options, rgb).samples;
    }
  }
  state.SetItemsProcessed(samples);
  state.SetLabel(bands ? "bands of 160 rows" : "whole image");
}
BENCHMARK(BM_Render4096)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
