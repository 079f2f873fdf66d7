using Plates;
using ServerApi;

namespace Vehicles;

// "/veh" gives the player a vehicle where he stands, with his name on the
// number plate, and tells him so.
public sealed class VehiclesResource : Resource
{
    const uint Model = 418536135; // joaat("infernus")

    public override void OnStart()
    {
        Events.OnCommand("veh", (player, args) =>
        {
            string plate = PlateText.From(player.Name);
            Vehicle vehicle = World.CreateVehicle(Model, player.Position, player.Heading, plate,
                                                  dimension: player.Dimension);
            player.SendChatMessage($"Vehicle {vehicle.Id} with plate {plate} is yours");
        });
    }
}
