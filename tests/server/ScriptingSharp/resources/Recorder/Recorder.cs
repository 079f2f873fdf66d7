using System.Globalization;
using System.Numerics;
using ServerApi;

namespace Recorder;

// Prints every event it hears as one "rec: " line with the values it got (a
// text also with its length in UTF-16 code units), and answers a few
// commands: "kickme" kicks the player with the reason "bye",
// "thread" reads his health from another thread and then posts a chat line
// back to the main thread, "threadthrow" starts a thread that throws. The
// remote event "echo" goes back to its sender with the same values (and its
// values read by type are recorded); "stale" reads the echo's values after
// its handler returned; "unsigned" sends the largest unsigned values back
// (as a client event, from the thread list too, and as shared data).
// It refuses connections whose serial is "refuse-me" and takes the local
// event "csharp-takes".
public sealed class RecorderResource : Resource
{
    static void Rec(string line) => Console.WriteLine("rec: " + line);

    static string V(object value) => value switch
    {
        null => "null",
        Player p => "P" + p.Id,
        Vehicle v => "V" + v.Id,
        Colshape c => "C" + c.Id,
        Checkpoint k => "K" + k.Id,
        Entity e => e.Kind + ":" + e.Id,
        int i => "i" + i,
        long l => "l" + l,
        float f => "f" + f.ToString(CultureInfo.InvariantCulture),
        string s => "s'" + s + "'",
        bool b => b ? "true" : "false",
        Vector3 v => FormattableString.Invariant($"<{v.X},{v.Y},{v.Z}>"),
        Json j => "j" + j.Text,
        byte[] bytes => "x" + Convert.ToHexString(bytes),
        object[] list => "[" + string.Join(",", list.Select(V)) + "]",
        _ => value.ToString(),
    };

    static string Vs(params object[] values) => string.Join(" ", values.Select(V));

    // A text and its length, which shows how it crossed (UTF-16 code units).
    static string T(string text) => V(text) + " " + text.Length;

    static readonly ulong Takes = NameHash.Of("csharp-takes");

    bool ticked;
    Arguments kept;

    public override void OnStart()
    {
        Vehicle car = World.CreateVehicle(418536135, new Vector3(1, 2, 3), numberPlate: "REC");
        Colshape shape = World.CreateSphere(new Vector3(100, 100, 0), 5);
        Checkpoint checkpoint = World.CreateCheckpoint(1, new Vector3(200, 200, 0), Vector3.Zero, 3, new Rgba(255, 0, 0));
        Rec("setup " + Vs(car, shape, checkpoint));

        Events.EntityCreated += e => Rec("created " + Vs(e));
        Events.EntityDestroyed += e => Rec("destroyed " + Vs(e));
        Events.EntityModelChanged += (e, old) => Rec($"model {Vs(e)} {old}");
        Events.IncomingConnection += c =>
        {
            c.Refuse = c.Serial == "refuse-me";
            Rec($"connection {c.Address} {T(c.Serial)} {T(c.SocialClubName)} {c.SocialClubId} {c.Platform} " +
                (c.Refuse ? "refused" : "accepted"));
        };
        Events.PlayerReady += p => Rec("ready " + Vs(p));
        Events.PlayerQuit += (p, kind, reason) => Rec($"quit {Vs(p)} {kind} {V(reason)}");
        Events.PlayerChat += (p, text) => Rec($"chat {Vs(p)} {T(text)}");
        Events.PlayerCommand += (p, text) => Rec($"command {Vs(p)} {T(text)}");
        Events.PlayerDeath += (p, reason, killer) => Rec("death " + Vs(p, (long)reason, killer));
        Events.PlayerSpawn += p => Rec("spawn " + Vs(p));
        Events.PlayerDamage += (p, health, armour) => Rec("damage " + Vs(p, health, armour));
        Events.PlayerWeaponChange += (p, old, now) => Rec($"weapon {Vs(p)} {old} {now}");
        Events.PlayerStartEnterVehicle += (p, v, seat) => Rec($"startEnter {Vs(p, v)} {seat}");
        Events.PlayerEnterVehicle += (p, v, seat) => Rec($"enter {Vs(p, v)} {seat}");
        Events.PlayerStartExitVehicle += (p, v) => Rec("startExit " + Vs(p, v));
        Events.PlayerExitVehicle += (p, v) => Rec("exit " + Vs(p, v));
        Events.PlayerEnterColshape += (p, c) => Rec("enterColshape " + Vs(p, c));
        Events.PlayerExitColshape += (p, c) => Rec("exitColshape " + Vs(p, c));
        Events.PlayerEnterCheckpoint += (p, k) => Rec("enterCheckpoint " + Vs(p, k));
        Events.PlayerExitCheckpoint += (p, k) => Rec("exitCheckpoint " + Vs(p, k));
        Events.RemoteEvent += (p, hash, args) => Rec($"remote {V(p)} {hash:x16} {V(args.ToArray())}");
        Events.LocalEvent += e =>
        {
            e.Handled = e.Hash == Takes;
            Rec($"local {e.Hash:x16} {e.Args.Count} " + (e.Handled ? "taken" : "left"));
        };
        Events.VehicleDeath += (v, reason, killer) => Rec("vehicleDeath " + Vs(v, (long)reason, killer));
        Events.VehicleSirenToggle += (v, on) => Rec("siren " + Vs(v, on));
        Events.VehicleHornToggle += (v, on) => Rec("horn " + Vs(v, on));
        Events.TrailerAttached += (v, trailer) => Rec("trailer " + Vs(v, trailer));
        Events.VehicleDamage += (v, body, engine) => Rec("vehicleDamage " + Vs(v, body, engine));
        Events.ProcedureCalled += (p, hash, call, args) => Rec($"procedure {V(p)} {hash:x16} {call} {V(args.ToArray())}");
        Events.ProcedureResolved += (p, value, call, args) => Rec($"resolved {V(p)} {value} {call} {V(args.ToArray())}");
        Events.ProcedureRejected += (p, value, call, reason) => Rec($"rejected {V(p)} {value} {call} {reason}");
        Events.Tick += () =>
        {
            if (ticked) return;
            ticked = true;
            Rec("tick");
        };
        Events.ServerShutdown += () => Rec("shutdown");

        Events.OnRemote("echo", (p, args) =>
        {
            p.TriggerEvent("echo", args.ToArray());
            string wrong;
            try { wrong = args.GetString(0); }
            catch (InvalidCastException e) { wrong = e.Message; }
            Rec($"echo typed {args.Count} {args.GetInt32(0)} {args.GetString(1)} {V(args.GetFloat(2))} " +
                $"{args.GetBoolean(3)} {V(args.GetVector(4))} {V(args[5])} {V(args.GetEntity(6))} {args.GetInt64(7)} | {wrong}");
            kept = args;
        });
        Events.OnCommand("stale", (p, words) =>
        {
            try { Rec("stale values read: " + kept.Count); }
            catch (InvalidOperationException e) { Rec("stale values refused: " + e.Message); }
        });
        // The unsigned values go through natives of their own names that share
        // the entry of their signed form.
        Events.OnRemote("unsigned", (p, args) =>
        {
            p.TriggerEvent("unsigned", uint.MaxValue, ulong.MaxValue);
            p.TriggerEventFromAnyThread("unsigned", uint.MaxValue, ulong.MaxValue);
            p.SetSharedData("u32", uint.MaxValue);
            p.SetSharedData("u64", ulong.MaxValue);
            Rec("unsigned shared " + Vs(p.GetSharedData("u32"), p.GetSharedData("u64")));
        });
        Events.OnCommand("kickme", (p, args) => p.Kick("bye"));
        Events.OnCommand("thread", (p, args) =>
        {
            var worker = new Thread(() =>
            {
                float health = p.Health;
                MainThread.Post(() => p.SendChatMessage("back on the main thread: " + MainThread.IsCurrent));
            });
            worker.Start();
        });
        Events.OnCommand("threadthrow", (p, args) =>
        {
            var worker = new Thread(() => throw new InvalidOperationException("thrown on a thread of its own"));
            worker.Start();
        });
    }

    public override void OnStop() => Rec("stop");
}
