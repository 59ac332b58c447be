// The OpFlex object store and the managed-object serializer.
//   Store puts: 10,000 and 100,000 objects written by 1, 2, 4 and 8 threads,
//   over one owner and over two, each object put, linked to its parent and
//   entered with its ancestors into the writer's notification map, the map
//   delivered every 100 objects as one commit would (a counting listener
//   hears every URI), beside the same inserts of shared pointers into one
//   mutex-guarded boost::unordered_map.
//   Serializer: a tree written to JSON and read back into a fresh store,
//   objects/s and bytes/s, beside RapidJSON's own write and parse of the
//   same text.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <boost/unordered_map.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "opflex/framework/engine/mo_serializer.h"
#include "opflex/framework/modb/object_store.h"
#include "opflex/framework/modb/uri_builder.h"

using namespace opflex::modb;
using opflex::engine::internal::MOSerializer;
using opflex::modb::mointernal::ObjectInstance;
using opflex::modb::mointernal::StoreClient;

namespace {

// Root (owner a) holds Items of owner a and Ports of owner b.
enum : uint64_t { ROOT = 1, ITEM = 2, PORT = 3 };
constexpr uint64_t prop(uint64_t c, uint64_t n) { return (c << 15) + n; }
constexpr uint64_t ROOT_ITEM = 0x80000000ull + (ROOT << 15) + ITEM;
constexpr uint64_t ROOT_PORT = 0x80000000ull + (ROOT << 15) + PORT;

const ModelMetadata& model() {
    static const ModelMetadata m = [] {
        typedef PropertyInfo P;
        EnumInfo state("State", {ConstInfo("down", 0), ConstInfo("up", 1)});
        std::vector<PropertyInfo> leaf = {P(0, "name", P::STRING, P::SCALAR), P(0, "id", P::UINT64, P::SCALAR),
                                          P(0, "mac", P::MAC, P::SCALAR), P(0, "state", P::ENUM8, P::SCALAR, state),
                                          P(0, "tags", P::STRING, P::VECTOR)};
        auto props = [&](uint64_t c) {
            std::vector<PropertyInfo> out;
            uint64_t n = 1;
            for (const PropertyInfo& p : leaf) {
                if (p.getType() == P::ENUM8)
                    out.push_back(P(prop(c, n++), p.getName(), p.getType(), p.getCardinality(), p.getEnumInfo()));
                else
                    out.push_back(P(prop(c, n++), p.getName(), p.getType(), p.getCardinality()));
            }
            return out;
        };
        return ModelMetadata(
            "bench", {ClassInfo(ROOT, ClassInfo::POLICY, "Root", "a",
                                {P(ROOT_ITEM, "Item", P::COMPOSITE, ITEM, P::VECTOR),
                                 P(ROOT_PORT, "Port", P::COMPOSITE, PORT, P::VECTOR)},
                                {}),
                      ClassInfo(ITEM, ClassInfo::POLICY, "Item", "a", props(ITEM), {prop(ITEM, 1)}),
                      ClassInfo(PORT, ClassInfo::LOCAL_ENDPOINT, "Port", "b", props(PORT), {prop(PORT, 1)})});
    }();
    return m;
}

boost::shared_ptr<ObjectInstance> make_object(uint64_t cls, uint64_t i) {
    auto oi = boost::make_shared<ObjectInstance>(cls);
    oi->setString(prop(cls, 1), "object-" + std::to_string(i));
    oi->setUInt64(prop(cls, 2), i);
    oi->setMAC(prop(cls, 3), MAC(0x005056000000ull + i));
    oi->setUInt64(prop(cls, 4), i & 1);
    oi->addString(prop(cls, 5), "tag");
    return oi;
}

URI child_uri(uint64_t cls, uint64_t i) {
    return URIBuilder().addElement(cls == ITEM ? "Item" : "Port").addElement(i).build();
}

class Counter : public ObjectListener {
public:
    void objectUpdated(uint64_t, const URI&) override { n.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<uint64_t> n{0};
};

// Runs fn(thread index) on threads threads and waits.
template <typename F>
void on_threads(int threads, F fn) {
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) ts.emplace_back(fn, t);
    for (auto& t : ts) t.join();
}

// args: objects, threads, owners (1: all Items through owner a; 2: odd
// threads write Ports through owner b).
void BM_StorePut(benchmark::State& state) {
    const int64_t objects = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    const bool two = state.range(2) == 2;
    // URIs and instances made before the clock runs.
    std::vector<URI> uris;
    std::vector<boost::shared_ptr<ObjectInstance>> ois;
    for (int64_t i = 0; i < objects; ++i) {
        int t = static_cast<int>(i % threads);
        uint64_t cls = two && (t % 2) ? PORT : ITEM;
        uris.push_back(child_uri(cls, i));
        ois.push_back(make_object(cls, i));
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<ObjectStore>();
        store->init(model());
        Counter counter;
        for (uint64_t c : {ROOT, ITEM, PORT}) store->registerListener(c, &counter);
        store->getStoreClient("a").put(ROOT, URI::ROOT, boost::make_shared<ObjectInstance>(ROOT));
        store->start();
        state.ResumeTiming();
        on_threads(threads, [&](int t) {
            uint64_t cls = two && (t % 2) ? PORT : ITEM;
            StoreClient& client = store->getStoreClient(cls == PORT ? "b" : "a");
            notification_map_t notifs;
            for (int64_t i = t; i < objects; i += threads) {
                client.put(cls, uris[i], ois[i]);
                client.addChild(ROOT, URI::ROOT, cls == PORT ? ROOT_PORT : ROOT_ITEM, cls, uris[i]);
                client.queueNotification(cls, uris[i], notifs);
                if (notifs.size() > 100) {
                    client.deliverNotifications(notifs);
                    notifs.clear();
                }
            }
            client.deliverNotifications(notifs);
        });
        // Until the listener heard every object (the root's notices coalesce).
        while (counter.n.load() < static_cast<uint64_t>(objects)) std::this_thread::yield();
        state.PauseTiming();
        store->stop();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * objects);
}

// The same inserts into one mutex-guarded map of shared pointers.
void BM_MutexMapPut(benchmark::State& state) {
    const int64_t objects = state.range(0);
    const int threads = static_cast<int>(state.range(1));
    std::vector<URI> uris;
    std::vector<boost::shared_ptr<const ObjectInstance>> ois;
    for (int64_t i = 0; i < objects; ++i) {
        uris.push_back(child_uri(ITEM, i));
        ois.push_back(make_object(ITEM, i));
    }
    for (auto _ : state) {
        boost::unordered_map<URI, boost::shared_ptr<const ObjectInstance>> map;
        std::mutex m;
        on_threads(threads, [&](int t) {
            for (int64_t i = t; i < objects; i += threads) {
                std::lock_guard<std::mutex> g(m);
                map[uris[i]] = ois[i];
            }
        });
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * objects);
}

void store_args(benchmark::internal::Benchmark* b) {
    for (int64_t n : {10000, 100000})
        for (int64_t t : {1, 2, 4, 8}) {
            b->Args({n, t, 1});
            if (t > 1) b->Args({n, t, 2});
        }
}
void map_args(benchmark::internal::Benchmark* b) {
    for (int64_t n : {10000, 100000})
        for (int64_t t : {1, 2, 4, 8}) b->Args({n, t});
}
BENCHMARK(BM_StorePut)->Apply(store_args)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexMapPut)->Apply(map_args)->UseRealTime()->Unit(benchmark::kMillisecond);

// A store holding the root and objects Items.
std::unique_ptr<ObjectStore> filled_store(int64_t objects) {
    auto store = std::make_unique<ObjectStore>();
    store->init(model());
    StoreClient& c = store->getStoreClient("_SYSTEM_");
    c.put(ROOT, URI::ROOT, boost::make_shared<ObjectInstance>(ROOT));
    for (int64_t i = 0; i < objects; ++i) {
        c.put(ITEM, child_uri(ITEM, i), make_object(ITEM, i));
        c.addChild(ROOT, URI::ROOT, ROOT_ITEM, ITEM, child_uri(ITEM, i));
    }
    return store;
}

std::string write_tree(ObjectStore& store) {
    MOSerializer ser(&store);
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartArray();
    ser.serialize(ROOT, URI::ROOT, store.getReadOnlyStoreClient(), w);
    w.EndArray();
    return buf.GetString();
}

void BM_SerializerWrite(benchmark::State& state) {
    auto store = filled_store(state.range(0));
    size_t bytes = write_tree(*store).size();
    MOSerializer ser(store.get());
    for (auto _ : state) {
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        w.StartArray();
        ser.serialize(ROOT, URI::ROOT, store->getReadOnlyStoreClient(), w);
        w.EndArray();
        benchmark::DoNotOptimize(buf.GetSize());
    }
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_SerializerRead(benchmark::State& state) {
    auto src = filled_store(state.range(0));
    std::string text = write_tree(*src);
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<ObjectStore>();
        store->init(model());
        MOSerializer ser(store.get());
        state.ResumeTiming();
        rapidjson::Document d;
        d.Parse(text.c_str());
        for (const auto& o : d.GetArray()) ser.deserialize(o, store->getStoreClient("_SYSTEM_"), false, nullptr);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));
    state.SetBytesProcessed(state.iterations() * text.size());
}

// RapidJSON alone: writing the parsed document of the same text, and parsing it.
void BM_RapidJsonWrite(benchmark::State& state) {
    auto src = filled_store(state.range(0));
    std::string text = write_tree(*src);
    rapidjson::Document d;
    d.Parse(text.c_str());
    for (auto _ : state) {
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        d.Accept(w);
        benchmark::DoNotOptimize(buf.GetSize());
    }
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_RapidJsonParse(benchmark::State& state) {
    auto src = filled_store(state.range(0));
    std::string text = write_tree(*src);
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.c_str());
        benchmark::DoNotOptimize(d.Size());
    }
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));
    state.SetBytesProcessed(state.iterations() * text.size());
}

BENCHMARK(BM_SerializerWrite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonWrite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializerRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonParse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
