// The server's script API, for editors and the TypeScript checker: the global
// `qor` that every package under packages/ sees. docs/scripting.md tells how
// the parts work together; this file gives every member with its arguments.
// Reference it from a package with
//   /// <reference path="../../types/index.d.ts" />
// or list it in the package's jsconfig.json / tsconfig.json ("files").

declare namespace qor {
  /** A point or direction: what `position` gives, or [x, y, z]. Finite numbers. */
  interface Vector3 {
    x: number;
    y: number;
    z: number;
  }
  type VectorLike = Vector3 | [number, number, number];
  /** A model name (hashed with `joaat`) or its hash. */
  type Model = string | number;
  /** [red, green, blue] or [red, green, blue, alpha], each 0 to 255. */
  type Color = [number, number, number] | [number, number, number, number];
  /** A value that travels to clients: see "Client events" in docs/scripting.md. */
  type Value = number | bigint | boolean | string | null | undefined | ArrayBuffer | Entity | object;
  type EntityType =
    | 'player' | 'vehicle' | 'object' | 'pickup' | 'blip' | 'checkpoint' | 'marker' | 'colshape' | 'textlabel'
    | 'dummy' | 'ped';
  type Entity = Player | Vehicle | Object | Pickup | Blip | Checkpoint | Marker | Colshape | TextLabel | DummyEntity | Ped;

  /** What every entity has. */
  interface EntityMembers {
    /** Its number within its kind; reused after it is destroyed. */
    readonly id: number;
    readonly type: EntityType;
    /** True once it is gone; every other member then throws. */
    readonly destroyed: boolean;
    /** Entities stream only to players of the same dimension. */
    dimension: number;
    /** "Vehicle #12", "Vehicle (destroyed)". */
    toString(): string;
    getVariable(name: string | bigint): any;
    setVariable(name: string | bigint, value: Value): void;
    /** Several variables in one message. */
    setVariables(values: { [name: string]: Value }): void;
  }
  /** What every entity with a place has. */
  interface PlacedMembers {
    /** Where it is (a copy); assign a vector to move it. */
    position: Vector3;
    dist(position: VectorLike): number;
    distSquared(position: VectorLike): number;
    setPosition(position: VectorLike): void;
    /** Leaves the position in the shared memory of the bootstrap; read `position` instead. */
    getPosition(): void;
  }
  interface DestroyMembers {
    destroy(): void;
  }

  interface Player extends EntityMembers, PlacedMembers {
    name: string;
    model: Model;
    alpha: number;
    heading: number;
    /** Changes reach the stored value with his next synchronisation. */
    health: number;
    armour: number;
    eyeColor: number;
    readonly hairColor: number;
    readonly hairHighlightColor: number;
    readonly velocity: Vector3;
    readonly ping: number;
    readonly packetLoss: number;
    readonly serial: string;
    readonly socialClub: string;
    readonly rgscId: string;
    readonly ip: string;
    /** Only when the client token check is configured. */
    readonly authData?: string;
    readonly action: string;
    readonly isAiming: boolean;
    readonly isJumping: boolean;
    readonly isInCover: boolean;
    readonly isClimbing: boolean;
    readonly isEnteringVehicle: boolean;
    readonly isLeavingVehicle: boolean;
    readonly isReloading: boolean;
    readonly isInMelee: boolean;
    readonly isOnLadder: boolean;
    readonly vehicle: Vehicle | undefined;
    /** 255 when he sits nowhere. */
    readonly seat: number;
    readonly aimingAt: Vector3;
    readonly weapon: number;
    readonly weaponAmmo: number;
    /** Ammunition by weapon hash. */
    readonly allWeapons: { [weapon: string]: number };
    readonly voiceListeners: Player[];
    disableOutgoingSync: boolean;
    canRequestEntityControl: boolean;
    maxStreamedPlayers: number;
    maxStreamedVehicles: number;

    kick(reason?: string): void;
    kickSilent(reason?: string): void;
    ban(reason?: string): void;
    outputChatBox(text: string): void;
    notify(text: string): void;
    spawn(position: VectorLike, heading?: number): void;
    putIntoVehicle(vehicle: Vehicle, seat: number): void;
    removeFromVehicle(): void;
    /** Calls a game native on his client. */
    invoke(hash: string | number | bigint, ...values: Value[]): void;
    eval(code: string): void;
    removeObject(model: number, position: VectorLike, radius: number): void;
    playAnimation(dictionary: string, name: string, speed?: number, flags?: number): void;
    playScenario(scenario: string): void;
    stopAnimation(): void;
    getClothes(component: number): { drawable: number; palette: number; texture: number } | undefined;
    setClothes(component: number, drawable: number, texture: number, palette: number): void;
    getProp(prop: number): { drawable: number; texture: number } | undefined;
    setProp(prop: number, drawable: number, texture: number): void;
    getHeadBlend(): { shapes: number[]; skins: number[]; shapeMix: number; skinMix: number; thirdMix: number } | undefined;
    setHeadBlend(shapeFirst: number, shapeSecond: number, shapeThird: number, skinFirst: number, skinSecond: number,
      skinThird: number, shapeMix: number, skinMix: number, thirdMix: number): void;
    updateHeadBlend(shapeMix: number, skinMix: number, thirdMix: number): void;
    setFaceFeature(index: number, scale: number): void;
    getFaceFeature(index: number): number;
    setHairColor(color: number, highlight: number): void;
    /** [value, opacity, colour, secondary colour] */
    getHeadOverlay(index: number): [number, number, number, number];
    setHeadOverlay(index: number, overlay: [number, number, number, number]): void;
    getDecoration(collection: number, overlay: number): boolean;
    setDecoration(collection: number, overlay: number): void;
    removeDecoration(collection: number, overlay: number): void;
    clearDecorations(): void;
    setCustomization(gender: boolean, shapeFirst: number, shapeSecond: number, shapeThird: number, skinFirst: number,
      skinSecond: number, skinThird: number, shapeMix: number, skinMix: number, thirdMix: number, eyeColor: number,
      hairColor: number, hairHighlightColor: number, faceFeatures: number[]): void;
    giveWeapon(weapon: number | number[] | Map<number, number>, ammo?: number | number[]): void;
    removeWeapon(weapon?: number | number[]): void;
    removeAllWeapons(): void;
    getWeaponAmmo(weapon: number): number;
    setWeaponAmmo(weapon: number, ammo: number): void;
    enableVoiceTo(player: Player): void;
    disableVoiceTo(player: Player): void;
    isStreamed(player: Player): boolean;
    forceStreamingUpdate(): void;
    getOwnVariable(name: string | bigint): any;
    /** A variable only this player sees. */
    setOwnVariable(name: string | bigint, value: Value): void;

    /** A client event to him. */
    call(name: string, ...values: Value[]): void;
    callUnreliable(name: string, ...values: Value[]): void;
    /** A client event to the players that see him, and to him when includeSelf is true. */
    callToStreamed(includeSelf: boolean, name: string, ...values: Value[]): void;
    callToStreamedUnreliable(includeSelf: boolean, name: string, ...values: Value[]): void;
    /** A procedure of his client; fails with an Error whose `reason` is 0 timeout, 1 cancelled, 2 left, 3 rejected. */
    callProc(name: string, ...values: Value[]): Promise<any>;
    cancelPendingProc(name?: string | bigint): void;
    hasPendingProc(name?: string | bigint): boolean;
  }

  interface VehicleOptions {
    heading?: number;
    rotation?: VectorLike;
    numberPlate?: string;
    alpha?: number;
    locked?: boolean;
    engine?: boolean;
    /** [primary, secondary] palette colours or [[r, g, b], [r, g, b]]. */
    color?: [number, number] | [[number, number, number], [number, number, number]];
    dimension?: number;
  }
  interface Vehicle extends EntityMembers, PlacedMembers, DestroyMembers {
    model: Model;
    alpha: number;
    rotation: Vector3;
    readonly quaternion: { x: number; y: number; z: number; w: number };
    readonly heading: number;
    readonly velocity: Vector3;
    controller: Player | undefined;
    readonly trailer: Vehicle | undefined;
    readonly traileredBy: Vehicle | undefined;
    readonly streamedPlayers: Player[];
    siren: boolean;
    readonly horn: boolean;
    engine: boolean;
    highbeams: boolean;
    lights: boolean;
    taxiLights: boolean;
    readonly engineHealth: number;
    readonly bodyHealth: number;
    readonly steerAngle: number;
    readonly gasPedal: number;
    readonly rocketBoost: boolean;
    readonly brake: boolean;
    readonly movableState: number;
    locked: boolean;
    numberPlate: string;
    neonEnabled: boolean;
    readonly dead: boolean;
    dashboardColor: number;
    pearlescentColor: number;
    livery: number;
    numberPlateType: number;
    trimColor: number;
    windowTint: number;
    wheelColor: number;
    wheelType: number;
    repair(): void;
    explode(): void;
    spawn(position: VectorLike, heading: number): void;
    isStreamed(player: Player): boolean;
    setColor(primary: number, secondary?: number): void;
    setColorRGB(r1: number, g1: number, b1: number, r2?: number, g2?: number, b2?: number): void;
    setPaint(primaryType: number, primary: number, secondaryType: number, secondary: number): void;
    getColor(index: number): number;
    getColorRGB(index: number): [number, number, number] | null;
    getPaint(index: number): number;
    getOccupant(seat: number): Player | undefined;
    setOccupant(seat: number, player: Player | null): void;
    getOccupants(): Player[];
    setMod(modType: number, modIndex: number): void;
    getMod(modType: number): number;
    getExtra(extra: number): boolean;
    setExtra(extra: number, state: boolean): void;
    setNeonColor(r: number, g: number, b: number): void;
    getNeonColor(): [number, number, number];
    /** The position as a new object. */
    getPositionSlow(): Vector3;
  }

  interface ObjectOptions {
    rotation?: VectorLike;
    alpha?: number;
    dimension?: number;
  }
  interface Object extends EntityMembers, PlacedMembers, DestroyMembers {
    model: Model;
    alpha: number;
    rotation: Vector3;
  }

  interface PickupOptions {
    amount?: number;
    rotation?: VectorLike;
    dimension?: number;
  }
  interface Pickup extends EntityMembers, PlacedMembers, DestroyMembers {
    model: Model;
    rotation: Vector3;
  }

  interface BlipOptions {
    name?: string;
    scale?: number;
    color?: number;
    alpha?: number;
    drawDistance?: number;
    shortRange?: boolean;
    rotation?: number;
    dimension?: number;
  }
  interface Blip extends EntityMembers, PlacedMembers, DestroyMembers {
    /** The sprite. */
    model: number;
    name: string;
    color: number;
    alpha: number;
    scale: number;
    drawDistance: number;
    shortRange: boolean;
    /** Read: the angle; assign a vector. */
    rotation: number | VectorLike;
    readonly blipType: string;
    /** A route to the blip on the map of these players. */
    routeFor(players: Player | Player[] | undefined, color: number, scale: number): void;
    unrouteFor(players: Player | Player[] | undefined): void;
  }

  interface CheckpointOptions {
    radius?: number;
    direction?: VectorLike;
    color?: Color;
    visible?: boolean;
    dimension?: number;
  }
  /** What checkpoints and markers share. */
  interface MarkingMembers {
    /** The type. */
    model: number;
    visible: boolean;
    getColor(): [number, number, number, number];
    setColor(red: number, green: number, blue: number, alpha: number): void;
    /** Shown to (or hidden from) these players only. */
    showFor(players: Player | Player[]): void;
    hideFor(players: Player | Player[]): void;
  }
  interface Checkpoint extends EntityMembers, PlacedMembers, DestroyMembers, MarkingMembers {
    radius: number;
    /** The point it points to. */
    destination: Vector3;
  }

  interface MarkerOptions {
    scale?: number;
    rotation?: VectorLike;
    direction?: VectorLike;
    color?: Color;
    visible?: boolean;
    dimension?: number;
  }
  interface Marker extends EntityMembers, PlacedMembers, DestroyMembers, MarkingMembers {
    scale: number;
    direction: Vector3;
  }

  interface Colshape extends EntityMembers, DestroyMembers {
    /** 'sphere', 'tube', 'circle', 'polygon', 'cuboid' or 'rectangle'. */
    readonly shapeType: string;
    isPointWithin(point: VectorLike): boolean;
  }

  interface TextLabelOptions {
    /** true: hidden behind walls. */
    los?: boolean;
    font?: number;
    drawDistance?: number;
    color?: Color;
    dimension?: number;
  }
  interface TextLabel extends EntityMembers, PlacedMembers, DestroyMembers {
    text: string;
    /** Read: [red, green, blue, alpha]. */
    color: Color;
    drawDistance: number;
    font: number;
    los: boolean;
  }

  interface DummyEntityOptions {
    variables?: { [name: string]: Value };
    dimension?: number;
  }
  interface DummyEntity extends EntityMembers, DestroyMembers {
    dummyType: number;
  }

  interface PedOptions {
    heading?: number;
    controllable?: boolean;
    dimension?: number;
  }
  interface Ped extends EntityMembers, PlacedMembers, DestroyMembers {
    model: Model;
    rotation: Vector3;
    controller: Player | undefined;
    readonly health: number;
    readonly armour: number;
    readonly weapon: number;
  }

  /** The entities of one kind, under their ids. */
  interface Collection<T> {
    readonly [id: number]: T | undefined;
    /** How many there are. */
    readonly length: number;
    /** The bound of the ids in use. */
    readonly size: number;
    toArray(): T[];
    forEachInRange(position: VectorLike, range: number, f: (entity: T) => void): void;
    forEachInRange(position: VectorLike, range: number, dimension: number, f: (entity: T) => void): void;
    forEachInDimension(dimension: number, f: (entity: T) => void): void;
    /** `range` is a squared distance. With a limit above 1: an Array, nearest first. */
    getClosest(position: VectorLike, limit?: number, range?: number): any;
    getClosestInDimension(position: VectorLike, dimension: number, limit?: number, range?: number): any;
    destroy(id: number): void;
  }
  interface Creating<T, F, O> extends Collection<T> {
    'new'(first: F, position: VectorLike, options?: O): T;
  }
  interface PlayerCollection extends Collection<Player> {
    /** Throws: players join, they are not created. */
    'new'(): never;
    broadcast(text: string): void;
    broadcastInRange(position: VectorLike, range: number, text: string): void;
    broadcastInRange(position: VectorLike, range: number, dimension: number, text: string): void;
    broadcastInDimension(dimension: number, text: string): void;
    call(name: string, ...values: Value[]): void;
    callUnreliable(name: string, ...values: Value[]): void;
    callFor(players: Player[], name: string, ...values: Value[]): void;
    callForUnreliable(players: Player[], name: string, ...values: Value[]): void;
    callInRange(position: VectorLike, range: number, name: string, ...values: Value[]): void;
    callInRangeUnreliable(position: VectorLike, range: number, name: string, ...values: Value[]): void;
    callInRangeAndDimension(position: VectorLike, range: number, dimension: number, name: string, ...values: Value[]): void;
    callInRangeAndDimensionUnreliable(position: VectorLike, range: number, dimension: number, name: string,
      ...values: Value[]): void;
    callInDimension(dimension: number, name: string, ...values: Value[]): void;
    callInDimensionUnreliable(dimension: number, name: string, ...values: Value[]): void;
    /** Scans client_packages/ again; tells the players unless notify is false. */
    reloadResources(notify?: boolean): void;
  }
  interface ColshapeCollection extends Collection<Colshape> {
    /** Throws: colshapes are made by the functions below. */
    'new'(): never;
    newCircle(x: number, y: number, radius: number, dimension?: number): Colshape;
    newSphere(x: number, y: number, z: number, radius: number, dimension?: number): Colshape;
    newTube(x: number, y: number, z: number, height: number, radius: number, dimension?: number): Colshape;
    newRectangle(x: number, y: number, width: number, height: number, dimension?: number): Colshape;
    newCuboid(x: number, y: number, z: number, width: number, height: number, depth: number, dimension?: number): Colshape;
  }
  interface DummyCollection extends Collection<DummyEntity> {
    'new'(dummyType: number, options?: DummyEntityOptions): DummyEntity;
    forEachByType(dummyType: number, f: (dummy: DummyEntity) => void): void;
  }

  interface Events {
    /** Set before the scripts are loaded; true once they are. */
    initialized: boolean;
    /** true holds the server's start until it is set back to false. */
    delayInitialization: boolean;
    /** true holds the server's shutdown until it is set back to false. */
    delayShutdown: boolean;
    readonly procedureEvents: { readonly result: string; readonly failure: string };
    add(name: string, f: (...args: any[]) => any): void;
    add(table: { [name: string]: (...args: any[]) => any }): void;
    call(name: string, ...values: any[]): void;
    addLocal(name: string, f: (...args: any[]) => any): void;
    addLocal(table: { [name: string]: (...args: any[]) => any }): void;
    callLocal(name: string, ...values: any[]): void;
    /** What f returns (or its Promise's value) answers the client; `this` is the call's id. */
    addProc(name: string, f: (player: Player, ...values: any[]) => any): void;
    addProc(table: { [name: string]: (player: Player, ...values: any[]) => any }): void;
    addCommand(name: string, f: (player: Player, rest?: string, ...words: string[]) => void): void;
    addCommand(table: { [name: string]: (player: Player, rest?: string, ...words: string[]) => void }): void;
  }

  interface World {
    weather: string;
    setWeatherTransition(weather: string, seconds?: number): void;
    requestIpl(name: string): void;
    removeIpl(name: string): void;
    readonly time: {
      hour: number;
      minute: number;
      second: number;
      set(hour: number, minute: number, second: number): void;
    };
    readonly trafficLights: {
      locked: boolean;
      state: number;
    };
  }

  const events: Events;
  const world: World;
  const config: { [key: string]: any };
  const versions: { [name: string]: string };
  const util: { xxhash64(text: string): bigint };
  const network: any;
  function joaat(name: string): number;
  function joaat(names: string[]): number[];

  const players: PlayerCollection;
  const vehicles: Creating<Vehicle, Model, VehicleOptions>;
  const objects: Creating<Object, Model, ObjectOptions>;
  const pickups: Creating<Pickup, Model, PickupOptions>;
  const blips: Creating<Blip, number, BlipOptions>;
  const checkpoints: Creating<Checkpoint, number, CheckpointOptions>;
  const markers: Creating<Marker, number, MarkerOptions>;
  const colshapes: ColshapeCollection;
  const labels: Creating<TextLabel, string, TextLabelOptions>;
  const dummies: DummyCollection;
  const peds: Creating<Ped, Model, PedOptions>;

  /** The classes: `instanceof` tells the kind; `new` creates as the collections do. */
  const Player: { prototype: Player; new(): never };
  const Vehicle: { prototype: Vehicle; new(model: Model, position: VectorLike, options?: VehicleOptions): Vehicle };
  const Object: { prototype: Object; new(model: Model, position: VectorLike, options?: ObjectOptions): Object };
  const Pickup: { prototype: Pickup; new(model: Model, position: VectorLike, options?: PickupOptions): Pickup };
  const Blip: { prototype: Blip; new(sprite: number, position: VectorLike, options?: BlipOptions): Blip };
  const Checkpoint: {
    prototype: Checkpoint;
    new(type: number, position: VectorLike, options?: CheckpointOptions): Checkpoint;
  };
  const Marker: { prototype: Marker; new(type: number, position: VectorLike, options?: MarkerOptions): Marker };
  const Colshape: { prototype: Colshape; new(): never };
  const TextLabel: { prototype: TextLabel; new(text: string, position: VectorLike, options?: TextLabelOptions): TextLabel };
  const DummyEntity: { prototype: DummyEntity; new(dummyType: number, options?: DummyEntityOptions): DummyEntity };
  const Ped: { prototype: Ped; new(model: Model, position: VectorLike, options?: PedOptions): Ped };
  /** Stands for any entity in the members' arguments; not creatable. */
  const Entity: { new(): never };
}
